// Every record exchanged with both servers and stored in the data directory, with the JSON codec.
#pragma once

#include "entity/account.hpp"
#include "entity/api_key.hpp"
#include "entity/automation.hpp"
#include "entity/config_center.hpp"
#include "entity/json.hpp"
#include "entity/login.hpp"
#include "entity/meta.hpp"
#include "entity/preference.hpp"
#include "entity/topology.hpp"
#include "entity/types.hpp"
