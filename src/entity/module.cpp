// Placeholder so the library has a source until the module is written.
namespace kmt::entity {}
