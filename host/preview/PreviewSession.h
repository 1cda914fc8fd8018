// The preview's session: one window, one plug-in, the loop that feeds it
// frames and draws what it makes, and everything that steers it (keys, the
// panel, a script, OSC, files dropped on the window). Private to the
// preview's sources; Preview.h is its face.
#pragma once

#include "host/core/ClipIO.h"
#include "host/core/Frames.h"
#include "host/preview/PreviewBench.h"
#include "host/preview/PreviewDraw.h"
#include "host/preview/PreviewFeed.h"
#include "host/preview/PreviewInbox.h"
#include "host/preview/PreviewLog.h"
#include "host/preview/PreviewLook.h"
#include "host/preview/PreviewOsc.h"
#include "host/preview/PreviewOutputWindow.h"
#include "host/preview/PreviewPlugin.h"
#include "host/preview/PreviewScript.h"
#include "host/preview/PreviewTempo.h"
#include "host/preview/PreviewTransport.h"
#include "host/preview/PreviewView.h"
#include "host/core/Runner.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace qhost {

struct PreviewOptions {
    std::string pluginPath, input, script, look = "qivi-look.params";
    std::vector<std::string> paramFiles;
    Scene scene = Scene::Disc;
    int width = 640, height = 360;
    bool haveSize = false, bench = false;
    int oscPort = -1; // -1: no OSC; 0: any free port
    int monitor = 0;  // the output window's; 0: the last
    double bpm = 0.0;
};

constexpr int kPreviewPanelWidth = 360;

// Seconds on a steady clock since the first call.
double PreviewSeconds();

class PreviewSession {
public:
    PreviewSession(const PreviewOptions& o, GLFWwindow* window, std::unique_ptr<ClipReader> clip);

    int Run(const std::vector<ScriptCommand>& script, const std::vector<Automation>& look);
    void OnKey(int key, int action);
    void OnDrop(int count, const char** paths);

private:
    // Preview.cpp: the loop.
    bool Setup(const std::vector<Automation>& look, std::string* error);
    void Turn();
    void RunScript();
    bool RunCommand(const ScriptCommand& c);
    void HandleKey(const std::string& name);
    void SaveLook();
    void ProcessFrame();
    void CallPlugin(double seconds);
    void CheckReload();
    void Say(const std::string& line);
    void Alert(const std::string& line);
    void Fault(const std::string& line);
    void NoteViolations();
    int Finish();
    // PreviewPaint.cpp: what the window shows.
    void DrawWindow();
    void LayOutPanel();
    void PaintWindow();
    void ClearPanel(int framebufferHeight);
    void DrawPictures();
    void WriteScreenshot(const std::string& path);
    void ToggleOutputWindow();
    void ShowOutputWindow();
    void MeasureBench();
    void PrintBench();
    // PreviewPanel.cpp: the panel and what sits over the picture.
    void BuildPanel();
    void PanelTransport();
    void PanelTempo();
    void PanelReadouts();
    void PanelParameters();
    void PanelMessages();
    void BuildOverlay();
    // PreviewInputs.cpp: what steers the session from outside.
    bool SetByText(const std::string& name, const std::string& value, const std::string& where);
    bool SetByWords(const std::string& words, const std::string& where);
    void Warn(const std::string& warning);
    void PollOsc();
    void RunOsc(const OscCommand& c);
    void Drop(const std::string& path);
    void TapTempo();
    void FollowMouse();

    const PreviewOptions& o_;
    GLFWwindow* window_;
    PreviewPlugin plugin_;
    InputFeed feed_;
    bool scripted_;

    std::unique_ptr<InputTexture> input_;
    std::unique_ptr<OutputTarget> output_;
    PictureDrawer pictures_;
    PanelRenderer panel_;
    std::unique_ptr<FrameTimer> timer_;
    DrawBench bench_;
    std::vector<uint8_t> inputPixels_;
    int liveBefore_ = 0;

    Transport transport_;
    bool heldStale_ = false; // the output is not the current plug-in's
    Tempo tempo_;
    float bpmField_ = 120.0f;

    // What the window shows.
    ViewState view_;
    ViewLayout layout_;
    int framebufferWidth_ = 0, framebufferHeight_ = 0;
    StatusLine status_;
    OutputWindow outputWindow_;

    // Readouts.
    double cpuMs_ = 0.0;
    PreviewLog log_;

    // Steering.
    LookFile look_;
    OscRemote osc_;
    Inbox inbox_;
    ScriptRunner script_;
    std::string screenshot_, outputShot_;
};

} // namespace qhost
