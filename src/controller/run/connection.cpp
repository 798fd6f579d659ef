#include "controller/run/connection.hpp"

#include "sorn/sorn.hpp"
#include "threex/threex.hpp"

namespace kmt::controller::run {

Result<std::unique_ptr<usecase::ThreeX>> NewThreeXClient(const Connection& c) {
    auto client = threex::NewThreeX({threex::Scheme(c.scheme), threex::Host(c.host), threex::Port(c.port),
                                     threex::Username(c.username), threex::Password(c.password),
                                     threex::CACert(c.cacert), threex::Insecure(c.insecure)});
    if (!client) return client.error();
    return std::unique_ptr<usecase::ThreeX>(std::move(*client));
}

Result<std::unique_ptr<usecase::Sorn>> NewSornClient(const Connection& c) {
    auto client = sorn::NewSorn({sorn::Scheme(c.scheme), sorn::Host(c.host), sorn::Port(c.port),
                                 sorn::Username(c.username), sorn::Password(c.password),
                                 sorn::CACert(c.cacert), sorn::Insecure(c.insecure)});
    if (!client) return client.error();
    return std::unique_ptr<usecase::Sorn>(std::move(*client));
}

}  // namespace kmt::controller::run
