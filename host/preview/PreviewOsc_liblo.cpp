/*
 * liblo calls OnOscMessage for every message that reaches the server; each message becomes an
 * OscCommand queued in pending_, and Poll drains the socket for a bounded number of packets and
 * returns that queue. Malformed packets arrive through OnOscError, which queues a Bad line through
 * the one registered remote. AnswerParams sends the parameter list back to a sender, using the
 * listening server's socket.
 */
#include "host/preview/PreviewOsc.h"

#include <lo/lo.h>

#include <cstdio>
#include <string>

namespace qhost {

namespace {

constexpr const char* kPrefix = "/qivi/";
constexpr int kPacketsAPass = 256;

// liblo reports a malformed packet through the server's error handler, which
// carries no user data; one remote listens per process.
OscRemote* g_remote = nullptr;
// Keeps the error reported while the server is being created, which happens before g_remote is
// set, so that Open can report it.
std::string g_openError;

// When a remote is registered, the error becomes a Bad line in the queue; otherwise only the
// message is kept, for Open to report.
extern "C" void OnOscError(int number, const char* message, const char* where)
{
    const std::string line = "osc: ignored a packet: " + std::string(message ? message : "error " + std::to_string(number)) +
                             (where && *where ? std::string(" (") + where + ")" : std::string());
    if (g_remote)
        g_remote->Add(OscCommand{OscCommand::Kind::Bad, "", line, ""});
    else
        g_openError = message ? message : "error " + std::to_string(number);
}

std::string NumberText(double v)
{
    char text[32];
    // Nine significant digits are enough for a float to round-trip through text.
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// The one argument of a set, as the text `render --set` would take.
bool ArgumentText(char type, lo_arg* arg, std::string* text)
{
    switch (type) {
    case LO_FLOAT: *text = NumberText(double(arg->f)); return true;
    case LO_DOUBLE: *text = NumberText(arg->d); return true;
    case LO_INT32: *text = std::to_string(arg->i); return true;
    case LO_INT64: *text = std::to_string(arg->h); return true;
    case LO_TRUE: *text = "1"; return true;
    case LO_FALSE: *text = "0"; return true;
    case LO_STRING:
    // liblo stores a string argument inline, starting at the argument itself, so its address is
    // the text.
    case LO_SYMBOL: *text = &arg->s; return true;
    default: return false;
    }
}

// Any path without the /qivi/ prefix gets an empty name and so becomes Bad.
OscCommand Command(const std::string& path, const char* types, lo_arg** argv, int argc, lo_message message)
{
    OscCommand c;
    const std::string name = path.rfind(kPrefix, 0) == 0 ? path.substr(std::string(kPrefix).size()) : std::string();
    if (name == "tap" && argc == 0) {
        c.kind = OscCommand::Kind::Tap;
    } else if (name == "params" && argc == 0) {
        c.kind = OscCommand::Kind::Query;
        // liblo allocates the URL, so it is freed here after copying.
        if (char* url = lo_address_get_url(lo_message_get_source(message))) {
            c.replyTo = url;
            std::free(url);
        }
    } else if (!name.empty() && name.find('/') == std::string::npos && argc == 1 &&
               ArgumentText(types[0], argv[0], &c.value)) {
        c.kind = OscCommand::Kind::Set;
        c.name = name;
    } else {
        c.value = "osc: ignored " + path + " ," + types + ": want /qivi/<parameter> with one number or label, "
                  "/qivi/tap or /qivi/params";
    }
    return c;
}

extern "C" int OnOscMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message message,
                            void* user)
{
    // Returning 0 tells liblo that the message has been handled.
    static_cast<OscRemote*>(user)->Add(Command(path ? path : "", types ? types : "", argv, argc, message));
    return 0;
}

const char* TypeName(FFUInt32 type)
{
    switch (type) {
    case FF_TYPE_BOOLEAN: return "boolean";
    case FF_TYPE_EVENT: return "event";
    case FF_TYPE_OPTION: return "option";
    default: return "standard";
    }
}

} // namespace

OscRemote::~OscRemote()
{
    if (server_)
        lo_server_free(server_);
    // The global is cleared only if it still points at this remote, so destroying another instance
    // leaves it in place.
    if (g_remote == this)
        g_remote = nullptr;
}

bool OscRemote::Built(std::string*)
{
    return true;
}

bool OscRemote::Open(int port, std::string* error)
{
    g_openError.clear();
    const std::string text = std::to_string(port);
    // With a null port liblo picks a free port, which Port reports afterwards.
    server_ = lo_server_new_with_proto(port > 0 ? text.c_str() : nullptr, LO_UDP, OnOscError);
    if (!server_) {
        *error = "cannot listen for OSC on UDP port " + text + (g_openError.empty() ? "" : ": " + g_openError);
        return false;
    }
    // The remote is registered only after creation succeeds, so errors raised during creation go
    // to g_openError instead.
    g_remote = this;
    // Null path and type filters make this one handler receive every message.
    lo_server_add_method(server_, nullptr, nullptr, OnOscMessage, this);
    return true;
}

int OscRemote::Port() const
{
    return server_ ? lo_server_get_port(server_) : 0;
}

std::vector<OscCommand> OscRemote::Poll()
{
    // liblo answers -1 for a packet it could not read (and has said why) and
    // 0 when nothing waits; a bounded pass keeps a flood from holding the loop.
    for (int n = 0; server_ && n < kPacketsAPass && lo_server_recv_noblock(server_, 0) != 0; ++n)
        ++packets_;
    std::vector<OscCommand> commands;
    // Swapping hands over the queued commands and leaves pending_ empty for the next pass.
    commands.swap(pending_);
    return commands;
}

void OscRemote::AnswerParams(const std::string& url, const std::vector<ParamInfo>& params,
                             const std::function<float(int)>& value)
{
    // If the sender's URL cannot be read, nothing is sent, not even the end message.
    lo_address to = lo_address_new_from_url(url.c_str());
    if (!to)
        return;
    int count = 0;
    for (const ParamInfo& p : params) {
        // Text parameters are skipped and not counted, so the count in the end message matches the
        // number of /qivi/param messages sent.
        if (IsTextParamType(p.type))
            continue;
        lo_message m = lo_message_new();
        lo_message_add_string(m, p.name.c_str());
        lo_message_add_string(m, TypeName(p.type));
        lo_message_add_float(m, value(p.index));
        lo_message_add_float(m, p.min);
        lo_message_add_float(m, p.max);
        for (const ParamElement& e : p.elements)
            lo_message_add_string(m, e.name.c_str());
        // Sending from server_ means replies come from the listening port.
        lo_send_message_from(to, server_, "/qivi/param", m);
        lo_message_free(m);
        ++count;
    }
    lo_send_from(to, server_, LO_TT_IMMEDIATE, "/qivi/params/end", "i", count);
    lo_address_free(to);
}

} // namespace qhost
