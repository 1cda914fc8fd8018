// Clips in and out of qivi-host: files made here with the same FFmpeg
// libraries, rendered through the recording pass-through fixture, read back
// and compared with the PNG frames of the same render.
#include "host/core/ClipIO.h"
#include "host/core/Frames.h"
#include "host/core/Pictures.h"
#include "host/core/Png.h"

#include "host_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <thread>

namespace {

using hosttest::Quoted;
using hosttest::RunHostCli;

// Holds the result of Compare: the largest absolute difference of any compared channel byte, and
// the mean over every compared byte.
struct Difference {
    int worst = 0;
    double mean = 0.0;
};

// Steps through the pictures four bytes at a time and compares channels firstChannel to
// firstChannel+channels-1 of each pixel. The default compares all four channels, while (3, 1)
// compares alpha alone. Example: (10,20,30,255) against (12,20,27,255) gives differences 2,0,3,0,
// so worst is 3 and mean is 1.25.
Difference Compare(const qhost::Picture& a, const qhost::Picture& b, int firstChannel = 0, int channels = 4)
{
    Difference d;
    // Pictures of different shapes get 256, which is above any 8-bit difference, so every
    // tolerance in these tests fails for them.
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return Difference{256, 256.0};
    long long sum = 0, count = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        for (int c = firstChannel; c < firstChannel + channels; ++c) {
            const int diff = std::abs(int(a.rgba[i + size_t(c)]) - int(b.rgba[i + size_t(c)]));
            d.worst = std::max(d.worst, diff);
            sum += diff;
            ++count;
        }
    }
    // Empty pictures compare no bytes, and their mean stays 0 rather than dividing by zero.
    d.mean = count ? double(sum) / double(count) : 0.0;
    return d;
}

// The disc scene as a file holds it: straight alpha, top-down.
qhost::Picture SceneFrame(int frame, int w, int h, bool keepAlpha = true)
{
    // The scene is drawn in the host's form first, and HostToFile then turns it into the form
    // written to files, passing keepAlpha through.
    qhost::Picture host{w, h, {}};
    qhost::TestScene::Render(frame, w, h, host.rgba);
    return qhost::HostToFile(host, keepAlpha);
}

// Frame f shows scene frame f*4, so neighbouring frames differ clearly. It is stamped at f/fps and
// lasts 1/fps; at 25 fps, frame 3 starts at 0.12 s and lasts 0.04 s. KeepsAlpha lets the writer
// decide whether the source frames carry alpha.
void MakeClip(const std::string& path, int frames, int w, int h, double fps)
{
    std::string error;
    auto writer = qhost::CreateClipWriter(path, w, h, fps, &error);
    ASSERT_TRUE(writer) << error;
    for (int f = 0; f < frames; ++f)
        ASSERT_TRUE(writer->Write(SceneFrame(f * 4, w, h, writer->KeepsAlpha()), f / fps, 1 / fps, &error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
}

// Each frame is converted to the host's form. The loop stops at the first Next that fails, and the
// final check compares the frames received with the reader's own FrameCount, so a reader that
// stops early fails the test. fps is filled only when a pointer is given.
std::vector<qhost::Picture> ReadClip(const std::string& path, double* fps = nullptr)
{
    std::string error;
    std::vector<qhost::Picture> frames;
    auto reader = qhost::OpenClip(path, &error);
    EXPECT_TRUE(reader) << error;
    if (!reader)
        return frames;
    if (fps)
        *fps = reader->Fps();
    qhost::Picture p;
    while (reader->Next(p, &error))
        frames.push_back(qhost::FileToHost(p));
    EXPECT_EQ(int(frames.size()), reader->FrameCount()) << path;
    return frames;
}

// What FFmpeg's demuxer reports about the only stream. alphaMode is the stream's "alpha_mode"
// metadata tag, which the VP9 case expects to be "1".
struct Stream {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::string pixels;
    std::string alphaMode;
};

// What another player sees in the file, read without the host's code.
Stream Probe(const std::string& path)
{
    Stream s;
    AVFormatContext* format = nullptr;
    // A file that cannot be opened gives an empty Stream: codec NONE and empty strings, so the
    // caller's codec check fails.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return s;
    // Only files with exactly one stream are inspected, so a file with an extra stream also leaves
    // codec NONE.
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        const AVStream* st = format->streams[0];
        s.codec = st->codecpar->codec_id;
        const char* name = av_get_pix_fmt_name(AVPixelFormat(st->codecpar->format));
        // av_get_pix_fmt_name gives null for an unknown format, and that is stored as an empty
        // string.
        s.pixels = name ? name : "";
        if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "alpha_mode", nullptr, 0))
            s.alphaMode = e->value;
    }
    avformat_close_input(&format);
    return s;
}

// The expectations for each output container. pixels is matched as a prefix: "yuva444p1" accepts
// both the 10-bit and the 12-bit ProRes 4444 formats. worst and mean bound Compare's result
// against the reference frame.
struct Format {
    const char* ext;
    AVCodecID codec;
    const char* pixels; // how a player's demuxer reports it starts so
    bool alpha;
    int worst;     // largest channel difference, premultiplied
    double mean;   // mean channel difference
};

// ProRes 4444 is 4:4:4 with 10 or 12 bits; H.264 and VP9 are 4:2:0, so the
// disc's sharp colour edges blur over two pixels and only the mean stays small.
const Format kFormats[] = {
    {".mov", AV_CODEC_ID_PRORES, "yuva444p1", true, 4, 0.6},
    {".webm", AV_CODEC_ID_VP9, "yuv420p", true, 255, 2.5},
    {".mp4", AV_CODEC_ID_H264, "yuv420p", false, 255, 2.5},
};

TEST(HostClipTest, EachFormatRoundTripsItsFramesRateAndAlpha)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    // The sides are 50x30 pixels and there are five frames.
    const int w = 50, h = 30, frames = 5; // odd sides pad for 4:2:0
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.ext);
        const std::string path = dir + "/clip" + f.ext;
        MakeClip(path, frames, w, h, 25.0);
        const Stream stream = Probe(path);
        EXPECT_EQ(stream.codec, f.codec);
        // rfind(prefix, 0) == 0 means the reported name begins with the expected prefix.
        EXPECT_EQ(stream.pixels.rfind(f.pixels, 0), 0u) << stream.pixels;
        // The alpha_mode tag is checked only for VP9; ProRes carries alpha in its pixel format.
        if (f.codec == AV_CODEC_ID_VP9) {
            EXPECT_EQ(stream.alphaMode, "1");
        }

        double fps = 0.0;
        const std::vector<qhost::Picture> back = ReadClip(path, &fps);
        EXPECT_NEAR(fps, 25.0, 1e-6);
        ASSERT_EQ(back.size(), size_t(frames));
        for (int i = 0; i < frames; ++i) {
            // The reference goes through the same SceneFrame and FileToHost path that MakeClip
            // used. f.alpha must agree with the writer's KeepsAlpha for the .mp4 reference to drop
            // alpha as the file did.
            const qhost::Picture want = qhost::FileToHost(SceneFrame(i * 4, w, h, f.alpha));
            const Difference d = Compare(back[size_t(i)], want);
            EXPECT_LE(d.worst, f.worst) << "frame " << i;
            EXPECT_LE(d.mean, f.mean) << "frame " << i;
            // Transparent corners stay transparent, the disc's middle opaque.
            const uint8_t* corner = &back[size_t(i)].rgba[3];
            // Alpha formats may stray up to 3 from zero through codec loss. The .mp4 file has no
            // alpha, so the reader gives 255 there, which the next check requires.
            EXPECT_LE(*corner, f.alpha ? 3 : 255);
            if (!f.alpha) {
                EXPECT_EQ(*corner, 255);
            }
        }
    }
}

TEST(HostClipTest, RenderedClipsMatchThePngFramesOfTheSameRender)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    const int w = 48, h = 32, frames = 6;
    const std::string input = dir + "/input.webm";
    // The input is a WebM clip with alpha, so every output format starts from the same transparent
    // source.
    MakeClip(input, frames, w, h, 30.0);
    const std::string render = "render " + Quoted(hosttest::RecordingPluginPath()) + " --input " + Quoted(input);

    // The PNG render is made first and serves as the lossless reference for every clip format
    // rendered below.
    const auto png = RunHostCli(render + " --out " + Quoted(dir + "/png"), dir);
    ASSERT_EQ(png.exitCode, 0) << png.out << png.err;
    EXPECT_NE(png.out.find("rendered 6 frames 48x32"), std::string::npos) << png.out;
    std::vector<qhost::Picture> pngFrames;
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/png/frame_%04d.png", i);
        qhost::Picture p;
        p.rgba = hosttest::ReadPngWithLibpng(dir + name, &p.width, &p.height);
        ASSERT_TRUE(p.Valid()) << name;
        pngFrames.push_back(qhost::FlipRows(p)); // the reader gives bottom-up rows
        // The PNG frames are brought into the same host form that ReadClip returns, so both sides
        // of each comparison match.
        pngFrames.back() = qhost::FileToHost(pngFrames.back());
    }

    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.ext);
        const std::string out = dir + "/out" + f.ext;
        // Each format is rendered separately with the same plug-in and input, so any difference
        // comes from that format's encoding.
        const auto r = RunHostCli(render + " --out " + Quoted(out), dir);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        double fps = 0.0;
        const std::vector<qhost::Picture> back = ReadClip(out, &fps);
        // No --fps is given, so the output must keep the input clip's 30 fps.
        EXPECT_NEAR(fps, 30.0, 1e-6) << "the input clip's rate";
        ASSERT_EQ(back.size(), size_t(frames));
        for (int i = 0; i < frames; ++i) {
            qhost::Picture want = pngFrames[size_t(i)];
            if (!f.alpha) {
                // In premultiplied form, setting alpha to 255 and keeping the colour bytes gives
                // the picture composited over black, which is what an alpha-less file holds.
                for (size_t a = 3; a < want.rgba.size(); a += 4)
                    want.rgba[a] = 255; // over black
            }
            const Difference d = Compare(back[size_t(i)], want);
            EXPECT_LE(d.worst, f.worst) << "frame " << i;
            EXPECT_LE(d.mean, f.mean) << "frame " << i;
            if (f.alpha) {
                // Only channel 3 is compared here. Even where 4:2:0 colour loss lets worst reach
                // 255, the mean alpha error must stay within 1.5.
                const Difference alpha = Compare(back[size_t(i)], want, 3, 1);
                EXPECT_LE(alpha.mean, 1.5) << "alpha kept, frame " << i;
            }
        }
    }
}

void WriteFramePng(const std::string& path, const qhost::Picture& straightTopDown)
{
    std::string error;
    // WritePng flips bottom-up rows into the file's order.
    ASSERT_TRUE(qhost::WritePng(path, straightTopDown.width, straightTopDown.height,
                                qhost::FlipRows(straightTopDown).rgba, &error))
        << error;
}

// The clip as a phone stores it: the same packets, with a display matrix
// that turns them `degrees` anticlockwise (as av_display_rotation_set takes it).
void WithDisplayMatrix(const std::string& from, const std::string& to, double degrees)
{
    // Remuxes without re-encoding. The codec parameters and packets of stream 0 are copied into a
    // new file, and display-matrix side data is added to the new stream.
    AVFormatContext* in = nullptr;
    ASSERT_GE(avformat_open_input(&in, from.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, nullptr, to.c_str()), 0);
    AVStream* st = avformat_new_stream(out, nullptr);
    ASSERT_GE(avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar), 0);
    // avformat_write_header may change the stream's time base, so packets are rescaled from the
    // input's base when they are written.
    st->time_base = in->streams[0]->time_base;
    // The display matrix is FFmpeg's 3x3 matrix of 32-bit integers.
    auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    ASSERT_TRUE(matrix);
    av_display_rotation_set(matrix, degrees);
    ASSERT_GE(avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    // Packets of any other stream are dropped, so the new file holds video only.
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == 0) {
            av_packet_rescale_ts(packet, in->streams[0]->time_base, st->time_base);
            av_interleaved_write_frame(out, packet);
        }
        av_packet_unref(packet);
    }
    // The trailer completes the container's index; the file cannot be read back without it.
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    av_packet_free(&packet);
}

// The rotation a player reads from the file's display matrix, anticlockwise.
double FileRotation(const std::string& path)
{
    // Returns 0 when the file cannot be opened or its first stream has no display matrix.
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return 0.0;
    avformat_find_stream_info(in, nullptr);
    const uint8_t* matrix = av_stream_get_side_data(in->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    // av_display_rotation_get reports degrees anticlockwise; the caller negates the value to count
    // clockwise turns.
    const double degrees = matrix ? av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)) : 0.0;
    avformat_close_input(&in);
    return degrees;
}

// Portrait phone footage: stored sideways, shown upright, as ffmpeg shows it.
TEST(HostClipTest, TheDisplayMatrixTurnsThePicture)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    // The sides are 32x16 rather than square, so a quarter turn shows up as swapped sides.
    MakeClip(dir + "/plain.mp4", 2, 32, 16, 25.0);
    // The first picture as the file gives it, top row first.
    auto first = [](const std::string& path) {
        std::string error;
        qhost::Picture picture;
        auto reader = qhost::OpenClip(path, &error);
        EXPECT_TRUE(reader && reader->Next(picture, &error)) << error;
        return picture;
    };
    const qhost::Picture p = first(dir + "/plain.mp4");
    ASSERT_EQ(p.width, 32);
    // ffprobe's "rotation of -90 degrees" (portrait phone footage) is shown
    // turned a quarter clockwise, as ffmpeg shows it.
    for (const double written : {-90.0, 90.0, 180.0}) {
        WithDisplayMatrix(dir + "/plain.mp4", dir + "/phone.mp4", written);
        // Converts the rotation to clockwise quarter turns in 0..3, and the +4 and second % 4
        // correct C++'s negative remainders. Written -90 gives 90/90 = 1. Written 90 gives -1, and
        // (-1 + 4) % 4 = 3. Written 180 gives 2 whether it reads back as 180 or -180.
        const int clockwise = int(std::lround(-FileRotation(dir + "/phone.mp4") / 90.0) % 4 + 4) % 4;
        SCOPED_TRACE(std::to_string(clockwise) + " quarter turns clockwise");
        const qhost::Picture t = first(dir + "/phone.mp4");
        // An odd number of quarter turns swaps width and height.
        ASSERT_EQ(t.width, clockwise % 2 ? p.height : p.width);
        ASSERT_EQ(t.height, clockwise % 2 ? p.width : p.height);
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                // Where source pixel (x, y) should land. For 1 turn it goes to (h-1-y, x); for 3
                // turns to (y, w-1-x); otherwise it is half a turn, to (w-1-x, h-1-y). At 32x16
                // with 1 turn, the top-left (0,0) lands at (15,0), the top-right of the 16-wide
                // turned picture.
                const int tx = clockwise == 1 ? p.height - 1 - y : clockwise == 3 ? y : p.width - 1 - x;
                const int ty = clockwise == 1 ? x : clockwise == 3 ? p.width - 1 - x : p.height - 1 - y;
                const size_t from = (size_t(y) * size_t(p.width) + size_t(x)) * 4;
                const size_t to = (size_t(ty) * size_t(t.width) + size_t(tx)) * 4;
                // The same decoded frame is only rearranged, so every pixel must match byte for
                // byte.
                ASSERT_TRUE(std::equal(&p.rgba[from], &p.rgba[from] + 4, &t.rgba[to])) << x << "," << y;
            }
        }
    }
}

// A damaged stretch in the middle is skipped as ffmpeg skips it: the frames
// around it render, and the user is told what was lost.
TEST(HostClipTest, DamagedFramesAreSkippedAndCounted)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    // Sixty frames leave enough on both sides of the damaged middle.
    MakeClip(dir + "/good.mp4", 60, 64, 48, 25.0);
    std::string bytes = hosttest::ReadAll(dir + "/good.mp4");
    // Overwrites 400 bytes from the file's midpoint with 0xff, leaving the start and end of the
    // file intact.
    std::fill_n(bytes.begin() + long(bytes.size() / 2), 400, '\xff');
    std::ofstream(dir + "/damaged.mp4", std::ios::binary) << bytes;
    const auto r = RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) + " --input " +
                                  Quoted(dir + "/damaged.mp4") + " --out " + Quoted(dir + "/out.mp4"),
                              dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("damaged packets could not be decoded and were skipped"), std::string::npos) << r.err;
    int rendered = 0;
    // The frame count is read from the start of stdout, which must begin "rendered N frames".
    ASSERT_EQ(std::sscanf(r.out.c_str(), "rendered %d frames", &rendered), 1) << r.out;
    // More than 40 of the 60 frames must render, so decoding has to continue past the damage.
    EXPECT_GT(rendered, 40) << "the frames after the damage render too";
    // The output must hold exactly the number of frames reported.
    EXPECT_EQ(int(ReadClip(dir + "/out.mp4").size()), rendered);
}

// A video is a video whatever its length; an image file is a still.
TEST(HostClipTest, AOneFrameVideoIsNoStill)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    MakeClip(dir + "/one.mp4", 1, 32, 32, 25.0);
    std::string error;
    auto video = qhost::OpenClip(dir + "/one.mp4", &error);
    ASSERT_TRUE(video) << error;
    // A clip file counts as a video even with one frame; only the image file below is a still.
    EXPECT_FALSE(video->Still());
    EXPECT_EQ(video->FrameCount(), 1);
    ASSERT_TRUE(qhost::WriteJpeg(dir + "/one.jpg", SceneFrame(0, 32, 32, false), &error)) << error;
    auto image = qhost::OpenClip(dir + "/one.jpg", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->Still());
    const auto r = RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) + " --input " +
                                  Quoted(dir + "/one.mp4") + " --out " + Quoted(dir + "/out.mp4"),
                              dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 1 frames"), std::string::npos) << r.out;
}

// Renders `source` through the pass-through fixture into dir/out and reads
// the frames back as the host holds them (premultiplied, bottom-up).
std::vector<qhost::Picture> RenderedThrough(const std::string& dir, const std::string& source, int frames)
{
    // Output from a previous call is removed, so stale frame files cannot pass for new ones.
    std::filesystem::remove_all(dir + "/out");
    const auto r = RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) + " --input " + Quoted(source) +
                                  " --out " + Quoted(dir + "/out"),
                              dir);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rendered " + std::to_string(frames) + " frames"), std::string::npos) << r.out;
    std::vector<qhost::Picture> outputs;
    // When the render fails, no files are read; the vector comes back short and the caller's size
    // check fails.
    for (int i = 0; i < frames && r.exitCode == 0; ++i) {
        qhost::Picture out;
        char name[32];
        std::snprintf(name, sizeof name, "/out/frame_%04d.png", i);
        out.rgba = hosttest::ReadPngWithLibpng(dir + name, &out.width, &out.height);
        outputs.push_back(qhost::FileToHost(qhost::FlipRows(out)));
    }
    return outputs;
}

TEST(HostClipTest, PngFramesPassExactlyAndSizeChangesScaleToTheFirstFrame)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    std::filesystem::create_directories(dir + "/in");
    const int w = 40, h = 24;
    std::vector<qhost::Picture> inputs;
    for (int i = 0; i < 3; ++i) {
        // The last frame comes at twice the size.
        const int scale = i == 2 ? 2 : 1;
        // Scene frames 0, 9 and 18. The files are numbered 10 to 12 so that numbering does not
        // start at zero.
        inputs.push_back(SceneFrame(i * 9, w * scale, h * scale));
        WriteFramePng(dir + "/in/shot_" + std::to_string(10 + i) + ".png", inputs.back());
    }
    // The same frames are read once as a whole folder and once through a printf-style pattern.
    for (const std::string& source : {dir + "/in", dir + "/in/shot_%d.png"}) {
        SCOPED_TRACE(source);
        const std::vector<qhost::Picture> outputs = RenderedThrough(dir, source, 3);
        ASSERT_EQ(outputs.size(), 3u);
        for (size_t i = 0; i < outputs.size(); ++i) {
            // Every output takes the first frame's 40x24 size, including the third frame stored at
            // 80x48.
            ASSERT_EQ(outputs[i].width, w);
            ASSERT_EQ(outputs[i].height, h);
            const qhost::Picture want = qhost::ScalePicture(qhost::FileToHost(inputs[i]), w, h);
            // Worst 0 means the host's output equals ScalePicture's result bit for bit.
            EXPECT_EQ(Compare(outputs[i], want).worst, 0) << "frame " << i;
        }
    }
}

// JPEG frames play as PNG frames do: a folder or a pattern, in number order
// (f9 before f10), each frame within JPEG's loss of its picture.
TEST(HostClipTest, JpegFramesPlayInNumberOrder)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    std::filesystem::create_directories(dir + "/in");
    const int w = 48, h = 32;
    std::vector<qhost::Picture> inputs; // premultiplied, bottom-up
    for (int i = 0; i < 3; ++i) {
        // keepAlpha is false because the frames are written as JPEG.
        const qhost::Picture frame = SceneFrame(10 + i * 12, w, h, false);
        std::string error;
        // The files are named f9, f10 and f11. Text order would put f10 and f11 before f9, so only
        // number order gives the expected sequence.
        ASSERT_TRUE(qhost::WriteJpeg(dir + "/in/f" + std::to_string(9 + i) + ".jpg", frame, &error)) << error;
        inputs.push_back(qhost::FileToHost(frame));
    }
    for (const std::string& source : {dir + "/in", dir + "/in/f%d.jpg"}) {
        SCOPED_TRACE(source);
        const std::vector<qhost::Picture> outputs = RenderedThrough(dir, source, 3);
        ASSERT_EQ(outputs.size(), 3u);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const Difference own = Compare(outputs[i], inputs[i]);
            EXPECT_LT(own.mean, 1.0) << "frame " << i;
            EXPECT_LE(own.worst, 48) << "frame " << i;
            // The frames differ by more than JPEG's loss, so a frame out of order shows.
            for (size_t j = 0; j < inputs.size(); ++j) {
                if (j != i) {
                    // Every other frame must differ by more than four times this frame's own JPEG
                    // loss plus 0.5, so a swapped frame cannot pass.
                    EXPECT_GT(Compare(outputs[i], inputs[j]).mean, 4 * own.mean + 0.5) << i << " vs " << j;
                }
            }
        }
    }
    // Adding a PNG to the JPEG folder must make the folder input fail with exit code 2.
    WriteFramePng(dir + "/in/f12.png", SceneFrame(0, w, h));
    const auto mixed = RunHostCli("render " + Quoted(hosttest::RecordingPluginPath()) + " --input " +
                                      Quoted(dir + "/in") + " --out " + Quoted(dir + "/mixed"),
                                  dir);
    EXPECT_EQ(mixed.exitCode, 2);
    EXPECT_NE(mixed.err.find("both PNG and JPEG frames"), std::string::npos) << mixed.err;
}

TEST(HostClipTest, BadClipsAndOutputsFailBeforeAnyPluginCall)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    const std::string good = dir + "/good.mp4";
    MakeClip(good, 4, 32, 32, 25.0);
    const std::string bytes = hosttest::ReadAll(good);
    // Keeps only the first half of a good clip's bytes.
    std::ofstream(dir + "/truncated.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(dir + "/junk.mp4") << "not a video at all\n";
    std::filesystem::create_directories(dir + "/empty");
    std::filesystem::create_directories(dir + "/broken_frames");
    // Starts with the eight-byte PNG signature and then breaks off with "cut", so the file is only
    // found to be bad when it is read.
    std::ofstream(dir + "/broken_frames/a.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "cut";
    // A directory with the output's name makes that output path unwritable.
    std::filesystem::create_directories(dir + "/taken.mp4");

    // The leaky fixture logs when it is initialised: no log line, no call.
    const std::string render = "render " + Quoted(hosttest::LeakyPluginPath()) + " --frames 2 ";
    const std::string in = render + "--out " + Quoted(dir + "/out") + " --input ";
    struct Case {
        std::string args;
        const char* mentions;
    };
    // Each case must fail with exit code 2 and name what is wrong. The last four cases have no
    // --input; they test the output and sheet paths instead.
    const Case cases[] = {
        {in + Quoted(dir + "/missing.mp4"), "no such clip"},
        {in + Quoted(dir + "/truncated.mp4"), "truncated.mp4"},
        {in + Quoted(dir + "/junk.mp4"), "junk.mp4"},
        {in + Quoted(dir + "/empty"), "no PNG or JPEG frames"},
        {in + Quoted(dir + "/broken_frames"), "a.png"},
        {render + "--out " + Quoted(dir + "/nowhere/out.mp4"), "does not exist"},
        {render + "--out " + Quoted(dir + "/taken.mp4"), "cannot write"},
        {render + "--out " + Quoted(dir + "/out.avi"), "unknown output form"},
        {render + "--out " + Quoted(dir + "/out") + " --sheet " + Quoted(dir + "/nowhere/sheet.png"), "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = RunHostCli(c.args, dir);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        // A "[plugin log]" line would mean the fixture was initialised.
        EXPECT_EQ(r.err.find("[plugin log]"), std::string::npos) << "the plug-in was called: " << r.err;
    }
    // No case may create the output folder.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out")) << "nothing rendered";
}

TEST(HostClipTest, InterruptAndTerminationFinishTheOpenClip)
{
    const std::string dir = hosttest::TestFolder("host_clip_test");
    // Ctrl-C, what timeout, CI and process managers send, and a closed terminal.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // Each signal gets its own output clip. The stderr file is reopened with "w" each time, so
        // it holds only the current run.
        const std::string out = dir + "/long" + std::to_string(signal) + ".mp4", err = dir + "/stderr.txt";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::freopen(err.c_str(), "w", stderr);
            std::freopen("/dev/null", "w", stdout);
            // A million frames keep the child rendering until it is signalled. _exit(127) covers
            // an exec that fails.
            execl(QIVI_HOST_CLI_PATH, QIVI_HOST_CLI_PATH, "render", hosttest::RecordingPluginPath(), "--size", "64x48",
                  "--frames", "1000000", "--out", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait until frames are going into the file, then send the signal.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the output in progress passes 2000 bytes, so frames are already being
        // written, or gives up after 60 s.
        while (std::chrono::steady_clock::now() < deadline && hosttest::OutputInProgressSize(out) <= 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // The host must exit on its own rather than be killed by the signal. The code it returns
        // is 128 plus the signal number: 130 for SIGINT, 143 for SIGTERM.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << "as shells report it";
        const std::string text = hosttest::ReadAll(err);
        int written = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "qivi-host: interrupted after %d frames", &written), 1) << text;
        EXPECT_GT(written, 0);
        // The clip must have been finished properly, with every frame the message counts readable.
        EXPECT_EQ(int(ReadClip(out).size()), written) << "every rendered frame plays";
    }
}

TEST(HostPicturesTest, ScalingKeepsPremultipliedPicturesValid)
{
    // A 4x2 picture: the left two columns are red 200 at full alpha, and the right two are fully
    // transparent.
    qhost::Picture p{4, 2, {}};
    // Left half opaque red, right half transparent.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            p.rgba.insert(p.rgba.end(), x < 2 ? std::initializer_list<uint8_t>{200, 0, 0, 255}
                                              : std::initializer_list<uint8_t>{0, 0, 0, 0});
    // Each output pixel averages a 2x2 block of identical pixels, so the result is exact.
    const qhost::Picture half = qhost::ScalePicture(p, 2, 1);
    EXPECT_EQ(half.rgba, (std::vector<uint8_t>{200, 0, 0, 255, 0, 0, 0, 0})) << "whole pixels average exactly";
    const qhost::Picture one = qhost::ScalePicture(p, 1, 1);
    // Four red and four empty pixels average to colour 100 and alpha 127.5, which is stored as
    // 128; the colour never exceeds alpha.
    EXPECT_EQ(one.rgba, (std::vector<uint8_t>{100, 0, 0, 128})) << "the edge averages premultiplied";
    const qhost::Picture big = qhost::ScalePicture(p, 9, 5);
    for (size_t i = 0; i < big.rgba.size(); i += 4)
        EXPECT_LE(std::max({big.rgba[i], big.rgba[i + 1], big.rgba[i + 2]}), big.rgba[i + 3]);
    EXPECT_EQ(big.rgba[0], 200) << "enlarging keeps the corner colour";

    const struct {
        int frames, count;
        std::vector<int> chosen;
    } sheets[] = {{100, 4, {0, 33, 66, 99}}, {3, 6, {0, 1, 2}}, {1, 6, {0}}, {0, 6, {}}};
    for (const auto& s : sheets)
        EXPECT_EQ(qhost::SheetFrames(s.frames, s.count), s.chosen) << s.frames << " frames";
}

TEST(HostSceneTest, FigureWalksStopsAndTurns)
{
    const int w = 96, h = 64;
    // Each call renders into a fresh buffer, so equal buffers mean identical renders.
    auto frame = [&](int f) {
        std::vector<uint8_t> p;
        qhost::FigureScene::Render(f, w, h, p);
        return p;
    };
    const std::vector<uint8_t> start = frame(0);
    // Rendering the same frame twice must give identical output.
    EXPECT_EQ(start, frame(0));
    EXPECT_NE(start, frame(20)) << "walks";
    EXPECT_EQ(frame(65), frame(85)) << "stands still";
    EXPECT_NE(frame(85), frame(105)) << "turns";
    EXPECT_EQ(frame(qhost::FigureScene::kCycle), start) << "the cycle closes";
    int opaque = 0, clear = 0;
    for (size_t i = 0; i < start.size(); i += 4) {
        // Premultiplied invariant: no colour channel above alpha.
        EXPECT_LE(std::max({start[i], start[i + 1], start[i + 2]}), start[i + 3]);
        opaque += start[i + 3] == 255;
        clear += start[i + 3] == 0;
    }
    EXPECT_GT(opaque, 100);
    EXPECT_GT(clear, w * h / 2) << "a figure on transparency";
}

} // namespace
