// What qivi-host render writes and what it will not touch: the input, files
// of an earlier render without -y, the size a player sees, the contact
// sheet's format.
#include "host/core/ClipIO.h"
#include "host/core/Frames.h"
#include "host/core/Png.h"

#include "host_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cmath>

namespace {

using hosttest::Quoted;
using hosttest::RunHostCli;

// Writes a 25 fps clip of TestScene frames, giving frame f the time f/25 and the duration 1/25.
// HostToFile converts each picture and keeps alpha only when the writer reports that it keeps it.
void MakeClip(const std::string& path, int frames, int w, int h)
{
    std::string error;
    auto writer = qhost::CreateClipWriter(path, w, h, 25.0, &error);
    ASSERT_TRUE(writer) << error;
    for (int f = 0; f < frames; ++f) {
        qhost::Picture p{w, h, {}};
        qhost::TestScene::Render(f, w, h, p.rgba);
        ASSERT_TRUE(writer->Write(qhost::HostToFile(p, writer->KeepsAlpha()), f / 25.0, 1 / 25.0, &error)) << error;
    }
    ASSERT_TRUE(writer->Finish(&error)) << error;
}

// The picture size a player finds in the file's first video stream.
std::pair<int, int> FileSize(const std::string& path)
{
    // The result stays {0,0} when the file cannot be opened or has no video stream, so the size
    // comparison fails without a crash.
    std::pair<int, int> size{0, 0};
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return size;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int s = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (s >= 0)
            size = {format->streams[s]->codecpar->width, format->streams[s]->codecpar->height};
    }
    avformat_close_input(&format);
    return size;
}

std::string Recording()
{
    // The trailing space lets callers append further options directly.
    return "render " + Quoted(hosttest::RecordingPluginPath()) + " --size 16x16 ";
}

TEST(HostClipOutputTest, TheInputIsNeverAnOutput)
{
    const std::string dir = hosttest::TestFolder("host_clip_output_test");
    MakeClip(dir + "/in.mp4", 3, 32, 24);
    const std::string before = hosttest::ReadAll(dir + "/in.mp4");
    // The symbolic link and the hard link both reach the same bytes as in.mp4 under another name.
    std::filesystem::create_symlink(dir + "/in.mp4", dir + "/link.mp4");
    std::filesystem::create_hard_link(dir + "/in.mp4", dir + "/hard.mp4");
    std::filesystem::create_directories(dir + "/sub");
    std::filesystem::create_directories(dir + "/frames");
    // A real render fills frames/ with two PNG frames, so the frame inputs in the cases below
    // exist.
    ASSERT_EQ(RunHostCli(Recording() + "--frames 2 --out " + Quoted(dir + "/frames"), dir).exitCode, 0);

    // The leaky fixture logs when it is initialised: no log line, no call.
    const std::string render = "render " + Quoted(hosttest::LeakyPluginPath()) + " -y ";
    // Each case names the input and the output by different spellings of the same file or folder:
    // the same path, a ".." segment, a symbolic link, a hard link, a trailing slash, a printf
    // frame pattern, and one frame inside the output folder. Every case must be refused with exit
    // code 2 and one stderr line before the plug-in is initialised.
    const struct {
        std::string input, out;
    } cases[] = {
        {"/in.mp4", "/in.mp4"},
        {"/in.mp4", "/sub/../in.mp4"},
        {"/link.mp4", "/in.mp4"},
        {"/in.mp4", "/hard.mp4"},
        {"/frames", "/frames"},
        {"/frames/frame_%04d.png", "/frames/"},
        {"/frames/frame_0001.png", "/sub/../frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.out);
        const auto r = RunHostCli(render + "--input " + Quoted(dir + c.input) + " --out " + Quoted(dir + c.out), dir);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("will not overwrite the input"), std::string::npos) << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.find("[plugin log]"), std::string::npos) << "the plug-in was called: " << r.err;
    }
    // The input's bytes must be unchanged after all the cases.
    EXPECT_EQ(hosttest::ReadAll(dir + "/in.mp4"), before);
}

TEST(HostClipOutputTest, ExistingOutputsAreReplacedOnlyWithOverwrite)
{
    const std::string dir = hosttest::TestFolder("host_clip_output_test");
    const std::string clip = " --out " + Quoted(dir + "/out.mp4");
    // This sets up an existing clip (2 frames) and an existing PNG folder (5 frames plus a contact
    // sheet). The folder also gets a notes.txt that no render wrote.
    ASSERT_EQ(RunHostCli(Recording() + "--frames 2" + clip, dir).exitCode, 0);
    const std::string first = hosttest::ReadAll(dir + "/out.mp4");
    const std::string png = " --out " + Quoted(dir + "/png") + " --sheet " + Quoted(dir + "/sheet.png");
    ASSERT_EQ(RunHostCli(Recording() + "--frames 5" + png, dir).exitCode, 0);
    std::ofstream(dir + "/png/notes.txt") << "mine\n";

    // The refusals cover a clip without -y, an explicit -n, -y together with -n, a folder that
    // holds earlier frames, and a fresh folder whose contact sheet already exists. Each must exit
    // with 2 and one stderr line.
    const struct {
        std::string args;
        const char* mentions;
    } refused[] = {
        {"--frames 3" + clip, "exists (-y replaces it)"},
        {"--frames 3 -n" + clip, "-n keeps it"},
        {"--frames 3 -y -n" + clip, "contradict"},
        {"--frames 3 -n" + png, "frames of an earlier render"},
        {"--frames 3 --out " + Quoted(dir + "/png2") + " --sheet " + Quoted(dir + "/sheet.png"), "sheet.png exists"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        const auto r = RunHostCli(Recording() + c.args, dir);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
    }
    EXPECT_EQ(hosttest::ReadAll(dir + "/out.mp4"), first);
    // png2 must not exist, which shows that the existing sheet was caught before the output folder
    // was created.
    EXPECT_FALSE(std::filesystem::exists(dir + "/png2"));

    ASSERT_EQ(RunHostCli(Recording() + "--frames 3 -y" + clip, dir).exitCode, 0);
    // The new clip has 3 frames instead of 2, so its bytes must differ from the first clip.
    EXPECT_NE(hosttest::ReadAll(dir + "/out.mp4"), first);
    // The folder holds the new render alone; files of its own are left be.
    ASSERT_EQ(RunHostCli(Recording() + "--frames 3 --overwrite" + png, dir).exitCode, 0);
    // After the 3-frame overwrite, frame_0000 to frame_0002 must exist and frame_0003 and
    // frame_0004 from the 5-frame render must be gone, while notes.txt survives.
    for (int i = 0; i < 5; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/png/frame_%04d.png", i);
        EXPECT_EQ(std::filesystem::exists(dir + name), i < 3) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/png/notes.txt"));
}

TEST(HostClipOutputTest, TheSizePrintedIsTheSizeWritten)
{
    const std::string dir = hosttest::TestFolder("host_clip_output_test");
    const struct {
        const char* ext;
        int w, h;
    } cases[] = {{".mp4", 34, 20}, {".webm", 33, 19}, {".mov", 33, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string out = dir + "/odd" + c.ext;
        const auto r = RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) + " --size 33x19 --frames 2 --out " +
                                      Quoted(out),
                                  dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string printed = "rendered 2 frames " + std::to_string(c.w) + "x" + std::to_string(c.h) + " ";
        EXPECT_NE(r.out.find(printed), std::string::npos) << r.out;
        EXPECT_EQ(FileSize(out), std::make_pair(c.w, c.h));
    }
}

TEST(HostClipOutputTest, ContactSheetTakesTheFormatItsNameAsks)
{
    const std::string dir = hosttest::TestFolder("host_clip_output_test");
    const std::string render = "render " + Quoted(hosttest::RecordingPluginPath()) + " --size 24x16 --frames 5 ";
    const auto jpeg = RunHostCli(render + "--out " + Quoted(dir + "/out") + " --sheet " + Quoted(dir + "/sheet.JPG"), dir);
    ASSERT_EQ(jpeg.exitCode, 0) << jpeg.err;
    // An upper-case .JPG name still selects JPEG; FF D8 FF is how a JPEG file starts.
    EXPECT_EQ(hosttest::ReadAll(dir + "/sheet.JPG").substr(0, 3), "\xFF\xD8\xFF");
    // The expected size is 5*(24+4)+4 = 144 wide and 2*(16+4)+4 = 44 high, that is, cells with
    // 4-pixel gaps around them.
    EXPECT_EQ(FileSize(dir + "/sheet.JPG"), std::make_pair(5 * (24 + 4) + 4, 2 * (16 + 4) + 4));

    const auto gif = RunHostCli(render + "--out " + Quoted(dir + "/out2") + " --sheet " + Quoted(dir + "/sheet.gif"), dir);
    EXPECT_EQ(gif.exitCode, 2);
    EXPECT_NE(gif.err.find("cannot write a contact sheet as '.gif'"), std::string::npos) << gif.err;
    EXPECT_EQ(hosttest::HostLines(gif.err), 1) << gif.err;
    // A refused sheet format must stop the run before either the output folder or the sheet
    // exists.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out2")) << "refused before rendering";
    EXPECT_FALSE(std::filesystem::exists(dir + "/sheet.gif"));
}

// A 1080p frame as camera footage gives one: an opaque sky and a textured
// ground, the walking figure over them and a little sensor grain.
std::vector<uint8_t> FootageFrame(int w, int h)
{
    std::vector<uint8_t> figure;
    // Frame 60 of the figure scene serves as the foreground layer.
    qhost::FigureScene::Render(60, w, h, figure);
    std::vector<uint8_t> px(figure.size());
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = double(y) / h;
            const double texture = 0.5 + 0.3 * std::sin(x * 0.013 + y * 0.007) * std::cos(y * 0.021 - x * 0.004) +
                                   0.1 * std::sin(x * 0.11 + y * 0.05);
            const double ground[3] = {0.35 * texture + 0.1, 0.45 * texture + 0.1, 0.2 * texture + 0.05};
            const double sky[3] = {0.4 + 0.3 * v, 0.55 + 0.25 * v, 0.95 - 0.1 * v};
            // Pixels are RGBA, 4 bytes each, in row-major order.
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
            const double alpha = figure[i + 3] / 255.0;
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // seed>>30 takes the top 2 bits, 0..3, so the grain is one of -1.5, -0.5, 0.5 or
                // 1.5 steps of 1/255.
                const double grain = (double(seed >> 30) - 1.5) / 255.0;
                const double back = v < 0.5 ? ground[c] : sky[c]; // bottom-up rows
                // The figure's colour is added without being scaled by its alpha, and the
                // background is weighted by (1 - alpha), so the figure is composited as
                // premultiplied over the background.
                const double value = figure[i + size_t(c)] / 255.0 + back * (1.0 - alpha) + grain;
                px[i + size_t(c)] = uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
            }
            // Alpha is forced to 255 so the frame is fully opaque, as footage is.
            px[i + 3] = 255;
        }
    }
    return px;
}

// ffmpeg's PNG encoder at its defaults, with the RGB form ffmpeg gives an
// opaque clip's frames.
size_t FfmpegPngSize(int w, int h, const std::vector<uint8_t>& rgba)
{
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    // A missing encoder yields 0, which the caller's ASSERT_GT turns into a failure.
    if (!encoder)
        return 0;
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->width = w;
    c->height = h;
    // RGB24 has no alpha, so only the first 3 bytes of each RGBA pixel are copied.
    c->pix_fmt = AV_PIX_FMT_RGB24;
    c->time_base = AVRational{1, 25};
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    size_t size = 0;
    frame->format = c->pix_fmt;
    frame->width = w;
    frame->height = h;
    if (avcodec_open2(c, encoder, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                std::copy_n(&rgba[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4], 3,
                            frame->data[0] + y * frame->linesize[0] + x * 3);
        }
        // Only the first packet is received, and its size is the result; any failure on the way
        // leaves the size at 0.
        if (avcodec_send_frame(c, frame) == 0 && avcodec_receive_packet(c, packet) == 0)
            size = size_t(packet->size);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return size;
}

// Users keep long renders as frames: a 1080p frame takes no more than twice
// what ffmpeg takes for it.
TEST(HostClipOutputTest, PngFramesAreAtMostTwiceFfmpegsSize)
{
    const std::string dir = hosttest::TestFolder("host_clip_output_test");
    const int w = 1920, h = 1080;
    const std::vector<uint8_t> frame = FootageFrame(w, h);
    std::string error;
    ASSERT_TRUE(qhost::WritePng(dir + "/frame.png", w, h, frame, &error)) << error;
    const size_t ours = std::filesystem::file_size(dir + "/frame.png");
    const size_t ffmpeg = FfmpegPngSize(w, h, frame);
    ASSERT_GT(ffmpeg, 0u);
    RecordProperty("ours", std::to_string(ours));
    RecordProperty("ffmpeg", std::to_string(ffmpeg));
    // RecordProperty puts both sizes into the test's XML report. The bound compares the file
    // written by WritePng against twice ffmpeg's packet size.
    EXPECT_LE(ours, 2 * ffmpeg) << "ours " << ours << " bytes, ffmpeg's " << ffmpeg;
    // The ffmpeg size must stay below 60% of the raw RGB bytes (3,732,480 of 6,220,800). This
    // shows that the frame really compresses, so the 2x bound is not met trivially.
    EXPECT_LT(ffmpeg, size_t(w) * size_t(h) * 3 * 6 / 10) << "a picture that compresses, as footage does";
}

} // namespace
