/*
 * Runs a simulated module inside the calling program: each wrapper joins a server to one
 * personality, passes starting and stopping on to the server, and stops serving on destruction,
 * before its members go.
 */
#include "modemsim.h"

namespace modemsim {

// The server copies its settings before options is moved from, which relies on server_ being
// declared first.
Simulator::Simulator(Options options)
    : server_(static_cast<const LineOptions&>(options)), loader_(std::move(options), server_.GetLine())
{
}

Simulator::~Simulator()
{
    Stop();
}

std::string Simulator::Start()
{
    return server_.Start(loader_);
}

void Simulator::Stop()
{
    server_.Stop();
}

Counters Simulator::GetCounters() const
{
    Counters counters = loader_.GetCounters();
    // The byte count comes from the line, not the loader.
    counters.bytesReceived = server_.GetLine().BytesReceived();
    return counters;
}

AtSimulator::AtSimulator(AtOptions options)
    : server_(static_cast<const LineOptions&>(options)), module_(std::move(options), server_.GetLine())
{
}

AtSimulator::~AtSimulator()
{
    Stop();
}

std::string AtSimulator::Start()
{
    return server_.Start(module_);
}

void AtSimulator::Stop()
{
    server_.Stop();
}

} // namespace modemsim
