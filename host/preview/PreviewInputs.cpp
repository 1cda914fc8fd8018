// What steers a preview session from outside the panel: script and OSC
// values, OSC taps and queries, files dropped onto the window, the tap key
// and the mouse on the wipe's divider.
#include "host/core/HostPlatform.h"
#include "host/preview/PreviewSession.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>

namespace qhost {

namespace {

// A plug-in is a library (ELF or PE); anything else dropped is a clip.
bool LooksLikeLibrary(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec))
        return false;
    char magic[4] = {};
    if (std::FILE* file = platform::OpenFile(path, "rb")) {
        (void)!std::fread(magic, 1, sizeof magic, file);
        std::fclose(file);
    }
    return std::string(magic, 4) == "\x7f" "ELF" || std::string(magic, 2) == "MZ";
}

} // namespace

// Render's warning, on stderr and in the panel.
void PreviewSession::Warn(const std::string& warning)
{
    if (warning.empty())
        return;
    std::fprintf(stderr, "qivi-host: %s\n", warning.c_str());
    Say(warning);
}

bool PreviewSession::SetByText(const std::string& name, const std::string& value, const std::string& where)
{
    std::string error, warning;
    if (!plugin_.ChangeByText(name, value, &error, &warning)) {
        Alert(where + error);
        return false;
    }
    Warn(warning);
    return true;
}

bool PreviewSession::SetByWords(const std::string& words, const std::string& where)
{
    std::string error, warning;
    if (!plugin_.ChangeByWords(words, &error, &warning)) {
        Fault(where + error);
        return false;
    }
    Warn(warning);
    return true;
}

void PreviewSession::PollOsc()
{
    for (const OscCommand& c : osc_.Poll())
        RunOsc(c);
}

// A remote's mistakes are lines, never failures of the session.
void PreviewSession::RunOsc(const OscCommand& c)
{
    switch (c.kind) {
    case OscCommand::Kind::Set: SetByText(c.name, c.value, "osc: /qivi/" + c.name + ": "); break;
    case OscCommand::Kind::Tap: TapTempo(); break;
    case OscCommand::Kind::Query:
        osc_.AnswerParams(c.replyTo, plugin_.Params(), [this](int index) { return plugin_.Value(index); });
        break;
    case OscCommand::Kind::Bad: Say(c.value); break;
    }
}

// A plug-in takes the running one's place (values kept by name); a clip
// becomes the input from its first frame, at the preview's size.
void PreviewSession::Drop(const std::string& path)
{
    if (LooksLikeLibrary(path)) {
        std::string message;
        if (plugin_.SwitchTo(path, &message)) {
            Say(message);
            heldStale_ = true;
        } else {
            Alert(message);
        }
        NoteViolations();
        return;
    }
    std::string why;
    std::unique_ptr<ClipReader> reader = OpenClip(path, &why);
    if (!reader) {
        Alert("cannot show " + path + ": " + why);
        return;
    }
    transport_.NewInput();
    feed_.UseClip(path, std::move(reader));
    Say("input: " + feed_.Name());
}

// A script's taps count frames, as its waits do; a person's count seconds.
void PreviewSession::TapTempo()
{
    const double clock = scripted_ ? transport_.HostTime() : PreviewSeconds();
    if (!tempo_.Tap(clock, transport_.HostTime()))
        return;
    bpmField_ = float(tempo_.Bpm());
    char line[64];
    std::snprintf(line, sizeof line, "tempo %.1f BPM (tapped)", tempo_.Bpm());
    Say(line);
}

void PreviewSession::FollowMouse()
{
    const bool pressed = glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS &&
                         !ImGui::GetIO().WantCaptureMouse;
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window_, &x, &y);
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(window_, &windowWidth, &windowHeight);
    const double scale = windowWidth > 0 ? double(framebufferWidth_) / windowWidth : 1.0;
    view_.FollowMouse(pressed, x * scale, y * scale, framebufferHeight_, layout_);
}

} // namespace qhost
