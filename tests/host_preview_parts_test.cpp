// Parts of `qivi-host preview` that need no window: the plug-in holder's
// values, the tempo, the picture's fit and the script's commands.
#include "host/preview/PreviewDraw.h"
#include "host/preview/PreviewPlugin.h"
#include "host/preview/PreviewScript.h"
#include "host/preview/PreviewTempo.h"

#include "host_test_support.h"
#include "support/ShaderTestKit.h"

namespace {

// Each test gets a plug-in loaded from hosttest::RecordingPluginPath() into a 32x24 viewport, and
// it is closed again afterwards.
class PreviewPluginValues : public hosttest::WithGLContext {
protected:
    void SetUp() override
    {
        // The base SetUp makes the GL context first, because Load needs a current context.
        WithGLContext::SetUp();
        std::string error;
        ASSERT_TRUE(plugin_.Load(FFGLViewportStruct{0, 0, 32, 24}, &error)) << error;
    }
    void TearDown() override
    {
        // The plug-in is closed before the base TearDown removes the context it was loaded in.
        plugin_.Close();
        WithGLContext::TearDown();
    }
    int Index(const char* name) { return plugin_.Lib().FindParam(name); }

    qhost::PreviewPlugin plugin_{hosttest::RecordingPluginPath()};
};

// The panel's sliders take typed values (ctrl-click) past their ends; every
// way a value comes in ends in Change, so the look and the plug-in only ever
// see what the parameter can take.
TEST_F(PreviewPluginValues, EveryValueIsKeptToWhatTheParameterTakes)
{
    // Level is held to 0 .. 10 (50 gives 10, -3 gives 0, 4.5 stays 4.5), while Mode and Flag move
    // to whole steps (1.7 gives 2, 0.7 gives 1).
    const struct {
        const char* name;
        float given, kept;
    } cases[] = {{"Level", 50.0f, 10.0f}, {"Level", -3.0f, 0.0f}, {"Level", 4.5f, 4.5f},
                 {"Mode", 1.7f, 2.0f},    {"Flag", 0.7f, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(plugin_.Change(Index(c.name), c.given), c.kept) << c.name << " " << c.given;
        EXPECT_EQ(plugin_.Value(Index(c.name)), c.kept) << c.name << " " << c.given;
    }
    // The look text records the kept value, so 1e9 is written as 10.
    plugin_.Change(Index("Level"), 1e9f);
    EXPECT_NE(plugin_.LookText().find("set Level=10\n"), std::string::npos) << plugin_.LookText();
}

TEST_F(PreviewPluginValues, WordsSplitWhereANameEnds)
{
    // A name is followed by a raw value or a label. "Level 12" succeeds with a range warning and
    // keeps 10, and an unknown label or name fails. The name and value of a failing case are never
    // checked.
    const struct {
        const char* words;
        bool ok;
        const char* name;
        float value;
        const char* says; // error or warning
    } cases[] = {
        {"Mode High", true, "Mode", 2.0f, ""},
        {"Level 12", true, "Level", 10.0f, "warning: Level is kept within its range 0 .. 10"},
        {"Mode Loud", false, "Mode", 2.0f, "bad value for Mode"},
        {"Nope 1", false, "", 0.0f, "unknown parameter: Nope"},
    };
    for (const auto& c : cases) {
        std::string error, warning;
        EXPECT_EQ(plugin_.ChangeByWords(c.words, &error, &warning), c.ok) << c.words;
        // A success is checked in the warning and a failure in the error. An empty `says` always
        // matches, because find("") returns 0.
        EXPECT_NE((c.ok ? warning : error).find(c.says), std::string::npos) << c.words << ": " << error << warning;
        if (c.ok) {
            EXPECT_EQ(plugin_.Value(Index(c.name)), c.value) << c.words;
        }
    }
}

TEST(PreviewTempo, TapsSetTheTempoAndTheBarStartsAtTheFirstTap)
{
    // At 120 BPM a beat takes 0.5 s and a four-beat bar 2 s, so 1.0 s is half a bar.
    qhost::Tempo tempo;
    tempo.Set(120.0, 0.0);
    EXPECT_FLOAT_EQ(tempo.BarPhase(1.0), 0.5f) << "as render --bpm 120 sends it";
    // The first tap sets nothing. The next taps come 0.4 s apart, which is 60 / 0.4 = 150 BPM.
    EXPECT_FALSE(tempo.Tap(10.0, 3.0));
    EXPECT_TRUE(tempo.Tap(10.4, 3.4));
    EXPECT_TRUE(tempo.Tap(10.8, 3.8));
    EXPECT_NEAR(tempo.Bpm(), 150.0, 1e-9);
    // The bar restarts at the first tap's second time (3.0). At 150 BPM the bar is 1.6 s, so 3.8
    // is half a bar in.
    EXPECT_NEAR(tempo.BarPhase(3.0), 0.0f, 1e-6);
    EXPECT_NEAR(tempo.BarPhase(3.0 + 0.8), 0.5f, 1e-6); // two beats of four
    EXPECT_FALSE(tempo.Tap(20.0, 13.0)) << "a pause starts a new run";
    // A tempo of 0 switches the beat information off.
    tempo.Set(0.0, 14.0);
    EXPECT_FALSE(tempo.On());
}

TEST(PreviewFit, PicturesKeepTheirAspectAtAnyScale)
{
    const struct {
        int w, h;
        // The picture is scaled to fit the area and centred. For 160x90 in 640x600 the scale is 4,
        // giving 640x360 at y = (600 - 360) / 2 = 120. For 100x100 in 300x200 the height binds,
        // giving 200x200 at x = 10 + (300 - 200) / 2 = 60.
        qhost::PixelRect area, want;
    } cases[] = {
        {160, 90, {0, 0, 640, 600}, {0, 120, 640, 360}},    // scaled up
        {1920, 1080, {360, 0, 640, 600}, {360, 120, 640, 360}}, // scaled down
        {100, 100, {10, 0, 300, 200}, {60, 0, 200, 200}},   // height-bound
        {64, 48, {0, 0, 64, 48}, {0, 0, 64, 48}},           // 1:1
    };
    for (const auto& c : cases) {
        const qhost::PixelRect r = qhost::FitPicture(c.w, c.h, c.area);
        EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.want.height) << c.w << "x" << c.h;
    }
}

TEST(PreviewShaders, PassGlslangValidator)
{
    // Each preview shader's text goes through glslang for its stage, and the log is shown when it
    // fails.
    for (const qhost::PreviewShaderText& shader : qhost::PreviewShaders()) {
        const auto result = shadertest::RunGlslang(shader.text, shader.stage);
        EXPECT_TRUE(result.ok) << shader.name << " " << shader.stage << ":\n" << result.log;
    }
}

TEST(PreviewScript, CommandsAndTheirMistakes)
{
    std::vector<qhost::ScriptCommand> commands;
    std::string error;
    // `set` keeps every word after it as one text, and `drop` keeps a path with spaces whole.
    ASSERT_TRUE(qhost::ParseScript("set Material Leaf Paper\nwipe 0.25\nwait osc 3\ndrop a b.mp4\nkey h\n", "s.txt",
                                   commands, &error))
        << error;
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].name, "Material Leaf Paper");
    EXPECT_EQ(commands[1].position, 0.25);
    EXPECT_EQ(commands[2].kind, qhost::ScriptCommand::Kind::WaitOsc);
    EXPECT_EQ(commands[2].frames, 3);
    EXPECT_EQ(commands[3].name, "a b.mp4");
    // Each bad line is refused with an error that starts with the file name and line; rfind(...,
    // 0) == 0 tests that prefix.
    for (const char* bad : {"wipe 1.5\n", "wait osc x\n", "drop\n", "set Decay\n", "key q\n"}) {
        commands.clear();
        EXPECT_FALSE(qhost::ParseScript(bad, "s.txt", commands, &error)) << bad;
        EXPECT_EQ(error.rfind("s.txt:1: ", 0), 0u) << error;
    }
}

// A wait for frames ends by counting; a wait for a reload or for packets
// ends when they come, or gives up after a minute with the reason.
TEST(PreviewScript, WaitsEndWhenTheirEventComesOrGiveUpAfterAMinute)
{
    std::vector<qhost::ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(qhost::ParseScript("wait 3\nwait reload\nwait osc 3\n", "s.txt", commands, &error)) << error;
    std::string gaveUp;
    qhost::ScriptWait wait;
    // For a frame wait, the pass that calls Begin counts as the first frame, so "wait 3" holds for
    // two more calls.
    wait.Begin(commands[0], 0.0);
    EXPECT_TRUE(wait.Holds(0, 0.0, "p.so", &gaveUp));
    EXPECT_TRUE(wait.Holds(0, 0.0, "p.so", &gaveUp));
    EXPECT_FALSE(wait.Holds(0, 0.0, "p.so", &gaveUp)) << "this pass is the first of the three";

    // A reload wait begun at 10 still holds at 69, 59 s in. Reloaded ends it with no reason.
    wait.Begin(commands[1], 10.0);
    EXPECT_TRUE(wait.Holds(0, 69.0, "p.so", &gaveUp));
    wait.Reloaded();
    EXPECT_FALSE(wait.Holds(0, 69.0, "p.so", &gaveUp));
    EXPECT_EQ(gaveUp, "");
    // Begun again, it gives up at 70, exactly 60 s in, and names the file.
    wait.Begin(commands[1], 10.0);
    EXPECT_FALSE(wait.Holds(0, 70.0, "p.so", &gaveUp));
    EXPECT_EQ(gaveUp, "wait reload: p.so did not change within 60 s");

    gaveUp.clear();
    wait.Begin(commands[2], 0.0);
    // Two of three packets hold the wait and the third ends it. With 1 packet at 60 s it gives up
    // once, and later calls leave gaveUp empty.
    EXPECT_TRUE(wait.Holds(2, 59.0, "p.so", &gaveUp));
    EXPECT_FALSE(wait.Holds(3, 59.0, "p.so", &gaveUp));
    EXPECT_EQ(gaveUp, "");
    wait.Begin(commands[2], 0.0);
    EXPECT_FALSE(wait.Holds(1, 60.0, "p.so", &gaveUp));
    EXPECT_EQ(gaveUp, "wait osc: 1 of 3 packets came within 60 s");
    gaveUp.clear();
    EXPECT_FALSE(wait.Holds(1, 61.0, "p.so", &gaveUp)) << "a wait gives up once";
    EXPECT_EQ(gaveUp, "");
}

} // namespace
