// Remote control of the preview over OSC (UDP), read with liblo
// (PreviewOsc_liblo.cpp; PreviewOsc_none.cpp where liblo is not built in):
//   /qivi/<Parameter> VALUE   sets a parameter: a number (raw) or an option's
//                             label, as `render --set` takes it
//   /qivi/tap                 taps the tempo
//   /qivi/params              answers the sender with one /qivi/param message
//                             a parameter (name, type, value, min, max, then an
//                             option's labels) and /qivi/params/end (count)
// A packet that is not OSC, or a message that fits none of these, is a line
// and nothing else. Polled from the preview's loop: nothing runs on a thread.
#pragma once

#include "host/core/Plugin.h"

#include <functional>
#include <string>
#include <vector>

typedef void* lo_server;

namespace qhost {

struct OscCommand {
    enum class Kind { Set, Tap, Query, Bad };
    Kind kind = Kind::Bad;
    std::string name, value; // Set: parameter and value as text; Bad: the line to show
    std::string replyTo;     // Query: the sender's URL
};

class OscRemote {
public:
    OscRemote() = default;
    ~OscRemote();
    OscRemote(const OscRemote&) = delete;
    OscRemote& operator=(const OscRemote&) = delete;

    // False with one line in *why when this build has no OSC (the Windows
    // host is built without liblo).
    static bool Built(std::string* why);
    // Listens on UDP `port` (0: any free port); false with one line in *error.
    bool Open(int port, std::string* error);
    bool IsOpen() const { return server_ != nullptr; }
    int Port() const;
    // Every command waiting, without blocking.
    std::vector<OscCommand> Poll();
    // Packets seen so far, good or not.
    int Packets() const { return packets_; }
    // The answer to a Query; `value(index)` is what the preview holds.
    void AnswerParams(const std::string& url, const std::vector<ParamInfo>& params,
                      const std::function<float(int)>& value);

    // For liblo's callbacks.
    void Add(OscCommand command) { pending_.push_back(std::move(command)); }

private:
    lo_server server_ = nullptr;
    int packets_ = 0;
    std::vector<OscCommand> pending_;
};

} // namespace qhost
