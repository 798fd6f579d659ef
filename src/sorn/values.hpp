// Body pieces shared by several operations of the new server's client.
#pragma once

#include <string>

#include "entity/entity.hpp"
#include "sorn/request.hpp"

namespace kmt::sorn {

// A loose value written back exactly as it was decoded ("null" when absent).
std::string AnyJson(const entity::Any& value);
// True only for a value that is the empty text.
bool IsEmptyText(const entity::Any& value);
// The eighteen threshold values of a link threshold record, without its identifier and site.
JsonBody LinkThresholdsBody(const entity::LinkThresholds& t);

}  // namespace kmt::sorn
