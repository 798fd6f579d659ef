#include "controller/run/connection.hpp"

#include "sorn/sorn.hpp"
#include "threex/threex.hpp"
#include "usecase/modules/server_data_root.hpp"

namespace kmt::controller::run {

namespace {

// The client as the use cases see it.
template <class Interface, class Client>
Result<std::unique_ptr<Interface>> asInterface(Result<std::unique_ptr<Client>> client) {
    // Result over a Client pointer and Result over an Interface pointer are unrelated types, so
    // the error and the value are each carried over by hand.
    if (!client) return client.error();
    // Ownership moves with the upcast; the client is later deleted through Interface, which
    // therefore needs a virtual destructor.
    return std::unique_ptr<Interface>(std::move(*client));
}

}  // namespace

Result<std::unique_ptr<usecase::ThreeX>> NewThreeXClient(const Connection& c, usecase::Tally* tally,
                                                         usecase::WriteBehind* behind) {
    std::vector<threex::ThreeXOption> options{
        threex::Scheme(c.scheme),      threex::Host(c.host),
        threex::Port(c.port),          threex::Username(c.username),
        threex::Password(c.password),  threex::CACert(c.cacert),
        threex::Insecure(c.insecure),  threex::StallLimit(c.stall_limit),
        threex::MinRate(c.min_rate),   threex::StopOn(c.stop),
        threex::ObservedBy(c.observer)};
    if (tally != nullptr) options.push_back(threex::WithTally(*tally));
    if (behind != nullptr) options.push_back(threex::WritingBehind(*behind));
    return asInterface<usecase::ThreeX>(threex::NewThreeX(std::move(options)));
}

Result<std::unique_ptr<usecase::Sorn>> NewSornClient(const Connection& c,
                                                     const usecase::modules::Installation& installation,
                                                     usecase::Tally* tally, Sleeper* pauses) {
    std::vector<sorn::SornOption> options{sorn::Scheme(c.scheme),
                                          sorn::Host(c.host),
                                          sorn::Port(c.port),
                                          sorn::Username(c.username),
                                          sorn::Password(c.password),
                                          sorn::CACert(c.cacert),
                                          sorn::Insecure(c.insecure),
                                          sorn::StallLimit(c.stall_limit),
                                          sorn::MinRate(c.min_rate),
                                          sorn::StopOn(c.stop),
                                          sorn::ObservedBy(c.observer),
                                          sorn::InstalledVersion(installation.version),
                                          sorn::WithDataRoot(usecase::modules::ServerDataRoot)};
    if (tally != nullptr) options.push_back(sorn::WithTally(*tally));
    if (pauses != nullptr) options.push_back(sorn::WithSleeper(*pauses));
    return asInterface<usecase::Sorn>(sorn::NewSorn(std::move(options)));
}

}  // namespace kmt::controller::run
