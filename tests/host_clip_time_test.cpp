// Time and sound through qivi-host: clips with variable frame intervals and
// with audio are written here straight through FFmpeg's libraries, rendered
// through the recording pass-through fixture, and the output is read back
// packet by packet to see what a player would play.
#include "host/core/ClipIO.h"

#include "host_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using hosttest::Quoted;

// A clip of flat grey frames shown at `times` until `end`, with `audio`
// seconds of a 440 Hz tone when an audio encoder is named.
struct ClipRecipe {
    // Only the first of these encoders needs a 32x32 picture. The other is named by its container.
    const char* videoEncoder; // "libx264" (.mp4) or "libvpx-vp9" (.webm)
    // The presentation time in seconds of each frame, in order; end is when the last frame stops
    // showing.
    std::vector<double> times;
    double end;
    const char* audioEncoder = nullptr; // "aac", "libopus", "libvorbis"
    // Seconds of tone, used only when audioEncoder is set.
    double audio = 0.0;
};

AVStream* AddStream(AVFormatContext* format, AVCodecContext* codec)
{
    // The flag must be set before avcodec_open2. That makes the encoder put its headers in
    // extradata for containers that keep them globally, which is why WriteClip calls this before
    // opening the codec.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return avformat_new_stream(format, nullptr);
}

void WritePackets(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, const AVFrame* frame,
                  int64_t duration = 0)
{
    // A null frame flushes the encoder. The loop then drains every packet the encoder has ready.
    ASSERT_GE(avcodec_send_frame(codec, frame), 0);
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(codec, packet) == 0) {
        // Packets the encoder leaves without a duration get the given one, in the codec's time
        // base.
        if (packet->duration <= 0)
            packet->duration = duration;
        // The stream's time base may have been changed by avformat_write_header, so each packet is
        // rescaled to it.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ASSERT_GE(av_interleaved_write_frame(format, packet), 0);
    }
    av_packet_free(&packet);
}

void WriteClip(const std::string& path, const ClipRecipe& recipe)
{
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()), 0);
    const AVCodec* ve = avcodec_find_encoder_by_name(recipe.videoEncoder);
    ASSERT_TRUE(ve);
    AVCodecContext* v = avcodec_alloc_context3(ve);
    v->width = 32;
    v->height = 32;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    // A millisecond time base, so 0.04 s becomes pts 40.
    v->time_base = AVRational{1, 1000};
    v->max_b_frames = 0; // durations below follow the frames in order
    AVStream* vs = AddStream(format, v);
    ASSERT_GE(avcodec_open2(v, ve, nullptr), 0);
    avcodec_parameters_from_context(vs->codecpar, v);
    // The muxer may still change this in avformat_write_header; WritePackets rescales to whatever
    // it ends up as.
    vs->time_base = v->time_base;

    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
    if (recipe.audioEncoder) {
        const AVCodec* ae = avcodec_find_encoder_by_name(recipe.audioEncoder);
        ASSERT_TRUE(ae) << recipe.audioEncoder;
        a = avcodec_alloc_context3(ae);
        a->sample_rate = 48000;
        // Takes the first sample format the encoder supports.
        a->sample_fmt = ae->sample_fmts[0];
        av_channel_layout_default(&a->ch_layout, 2);
        a->bit_rate = 96000;
        // With this time base, pts counts samples at 48 kHz.
        a->time_base = AVRational{1, 48000};
        as = AddStream(format, a);
        ASSERT_GE(avcodec_open2(a, ae, nullptr), 0);
        avcodec_parameters_from_context(as->codecpar, a);
        as->time_base = a->time_base;
    }
    ASSERT_GE(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(format, nullptr), 0);

    AVFrame* frame = av_frame_alloc();
    frame->format = v->pix_fmt;
    frame->width = v->width;
    frame->height = v->height;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    for (size_t i = 0; i < recipe.times.size(); ++i) {
        // The encoder may still hold a reference to the last buffer, so the frame is made writable
        // before it is filled again.
        ASSERT_GE(av_frame_make_writable(frame), 0);
        for (int p = 0; p < 3; ++p)
            std::fill_n(frame->data[p], frame->linesize[p] * (p ? 16 : 32), uint8_t(p ? 128 : 40 + 20 * i));
        frame->pts = std::llround(recipe.times[i] * 1000);
        // Each frame lasts until the next one starts, and the last until end. For kUneven's last
        // frame that is 1.934 - 1.9 = 34 ms.
        const double next = i + 1 < recipe.times.size() ? recipe.times[i + 1] : recipe.end;
        WritePackets(format, v, vs, frame, std::llround((next - recipe.times[i]) * 1000));
    }
    // Flushes the encoder, passing the last frame's duration for packets that arrive without one.
    WritePackets(format, v, vs, nullptr, std::llround((recipe.end - recipe.times.back()) * 1000));
    av_frame_free(&frame);

    if (a) {
        // Encoders that report no frame size take 960 samples a frame.
        const int size = a->frame_size > 0 ? a->frame_size : 960;
        // One second at 48 kHz gives 48000 samples. The loop works in whole frames, so the last
        // frame may run past total.
        const int64_t total = std::llround(recipe.audio * a->sample_rate);
        AVFrame* sound = av_frame_alloc();
        for (int64_t at = 0; at < total; at += size) {
            sound->nb_samples = size;
            sound->format = a->sample_fmt;
            sound->sample_rate = a->sample_rate;
            av_channel_layout_copy(&sound->ch_layout, &a->ch_layout);
            ASSERT_GE(av_frame_get_buffer(sound, 0), 0);
            // The buffer is cleared first, so formats that are not float stay silent rather than
            // holding uninitialised data.
            av_samples_set_silence(sound->extended_data, 0, size, 2, a->sample_fmt);
            if (a->sample_fmt == AV_SAMPLE_FMT_FLTP || a->sample_fmt == AV_SAMPLE_FMT_FLT) {
                const bool planar = a->sample_fmt == AV_SAMPLE_FMT_FLTP;
                for (int s = 0; s < size; ++s) {
                    // Each sample's phase comes from its absolute index, so the tone runs on
                    // without a break across frames.
                    const float tone = 0.3f * std::sin(float(2 * M_PI * 440.0 * double(at + s) / 48000.0));
                    for (int ch = 0; ch < 2; ++ch)
                        reinterpret_cast<float*>(sound->extended_data[planar ? ch : 0])[planar ? s : 2 * s + ch] = tone;
                }
            }
            // pts counts samples from zero.
            sound->pts = at;
            WritePackets(format, a, as, sound);
            // Releases the buffer, so av_frame_get_buffer can allocate a fresh one on the next
            // pass.
            av_frame_unref(sound);
        }
        WritePackets(format, a, as, nullptr);
        av_frame_free(&sound);
    }
    ASSERT_GE(av_write_trailer(format), 0);
    avio_closep(&format->pb);
    avcodec_free_context(&v);
    avcodec_free_context(&a);
    avformat_free_context(format);
}

// What a player finds in a file: the frames' times, the length it shows, and
// the span of the sound's packets.
struct Played {
    std::vector<double> frames; // seconds from the first frame, ascending
    double duration = 0.0;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    double audio = 0.0;
};

Played Play(const std::string& path)
{
    Played p;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return p;
    // Reads every packet of every stream. Video packets give frame times; audio packets give the
    // earliest start and the latest end of the sound.
    avformat_find_stream_info(format, nullptr);
    std::vector<int64_t> stamps;
    int64_t soundFirst = INT64_MAX, soundEnd = INT64_MIN;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* st = format->streams[packet->stream_index];
        if (packet->pts != AV_NOPTS_VALUE && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stamps.push_back(packet->pts);
        } else if (packet->pts != AV_NOPTS_VALUE && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            p.audioCodec = st->codecpar->codec_id;
            soundFirst = std::min(soundFirst, packet->pts);
            soundEnd = std::max(soundEnd, packet->pts + packet->duration);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The timestamps are sorted into presentation order, whatever order the packets came in.
    std::sort(stamps.begin(), stamps.end());
    for (unsigned s = 0; s < format->nb_streams; ++s) {
        const AVStream* st = format->streams[s];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            for (int64_t t : stamps)
                p.frames.push_back(double(t - stamps.front()) * av_q2d(st->time_base));
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && soundFirst != INT64_MAX) {
            // A negative first sound timestamp is counted from zero, so any sound before the start
            // is not included in the span.
            p.audio = double(soundEnd - std::max<int64_t>(soundFirst, 0)) * av_q2d(st->time_base);
        }
    }
    // format->duration is in AV_TIME_BASE units (microseconds); a value of zero or less gives 0.
    p.duration = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0;
    avformat_close_input(&format);
    return p;
}

std::vector<double> RecordedTimes(const std::string& path)
{
    // Collects the number after " time=" on each line of the record file, in line order. A line
    // "... time=0.5" gives 0.5, and lines without the marker are skipped.
    std::vector<double> times;
    std::istringstream lines(hosttest::ReadAll(path));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" time=");
        if (at != std::string::npos)
            times.push_back(std::stod(line.substr(at + 6)));
    }
    return times;
}

std::string Render(const std::string& input, const std::string& out, const std::string& options)
{
    return "render " + Quoted(hosttest::RecordingPluginPath()) + " --input " + Quoted(input) + " --out " +
           Quoted(out) + " " + options;
}

// Uneven intervals, as phones and screen recorders write them: 1.934 s in all.
const std::vector<double> kUneven = {0.0, 0.04, 0.08, 0.5, 0.54, 1.2, 1.24, 1.9};
// Where the last frame stops showing; the last frame starts at 1.9, so it lasts 34 ms.
constexpr double kUnevenEnd = 1.934;

TEST(HostClipTimeTest, VariableRateClipsKeepTheirTimesOrAreResampled)
{
    const std::string dir = hosttest::TestFolder("host_clip_time_test");
    const std::string input = dir + "/vfr.mp4";
    WriteClip(input, {"libx264", kUneven, kUnevenEnd});
    // Checks that WriteClip itself gives the expected 1.934 s before the host is tested.
    ASSERT_NEAR(Play(input).duration, kUnevenEnd, 1e-3) << "the fixture itself";
    const std::string record = dir + "/record.txt";
    // The record path is set in this process's environment for the host runs below, and removed
    // after the test.
    setenv("QIVI_RECORD_FILE", record.c_str(), 1);

    std::vector<double> every10th;
    // Frame times 0.0 to 1.8 s in steps of 0.1 s: 19 frames.
    for (int k = 0; k < 19; ++k)
        every10th.push_back(k / 10.0);
    const struct {
        const char* out;
        const char* options;
        std::vector<double> times; // host times the plug-in sees
        // The played duration expected in the output file.
        double duration;
    } cases[] = {
        {"/kept.mp4", "", kUneven, kUnevenEnd},
        {"/kept.webm", "", kUneven, kUnevenEnd},
        {"/at10.mp4", "--fps 10", every10th, 1.9},
        {"/cut.mp4", "--frames 4", {0.0, 0.04, 0.08, 0.5}, 0.54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.options);
        // The record file is deleted before each case, so only the current run's frames are read.
        std::remove(record.c_str());
        const auto r = hosttest::RunHostCli(Render(input, dir + c.out, c.options), dir);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::vector<double> seen = RecordedTimes(record);
        ASSERT_EQ(seen.size(), c.times.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_NEAR(seen[i], c.times[i], 1e-6) << "frame " << i;
        const Played played = Play(dir + c.out);
        ASSERT_EQ(played.frames.size(), c.times.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_NEAR(played.frames[i], c.times[i], 0.0015) << "frame " << i << " in the file"; // WebM: ms
        EXPECT_NEAR(played.duration, c.duration, 0.0015);
    }
    unsetenv("QIVI_RECORD_FILE");
}

TEST(HostClipTimeTest, FramePlanDropsAndRepeatsToARate)
{
    const struct {
        std::vector<double> times;
        int frames;
        double duration, fps;
        int max;
        std::vector<int> inputs;
        double end;
    } cases[] = {
        {{0, 0.1, 0.2, 0.3}, 4, 0.4, 0, 100, {0, 1, 2, 3}, 0.4},      // own times
        {{0, 0.1, 0.2, 0.3}, 4, 0.4, 0, 2, {0, 1}, 0.2},              // cut: ends where frame 2 starts
        {{0, 0.1, 0.2, 0.3}, 4, 0.4, 5, 100, {0, 2}, 0.4},            // drops
        {{0, 0.1, 0.2, 0.3}, 4, 0.4, 20, 100, {0, 0, 1, 1, 2, 2, 3, 3}, 0.4}, // repeats
        {{0, 0.5, 0.55}, 3, 0.6, 10, 100, {0, 0, 0, 0, 0, 1}, 0.6},  // uneven
        {{}, 3, 0.0, 0, 100, {0, 1, 2}, 0.3},                         // PNG frames at the fallback rate
    };
    for (const auto& c : cases) {
        // The fifth argument, 10.0, is the fallback rate. The expectations trace it: fps 5 asks
        // for 0 and 0.2 and gets inputs 0 and 2; fps 20 shows each input twice; at 10 fps the
        // uneven times show input 0 until 0.5 and input 1 after it; with no times, 3 frames at 10
        // fps end at 0.3.
        const qhost::FramePlan plan = qhost::PlanFrames(c.times, c.frames, c.duration, c.fps, 10.0, c.max);
        EXPECT_EQ(plan.inputs, c.inputs) << "fps " << c.fps << ", max " << c.max;
        EXPECT_NEAR(plan.end, c.end, 1e-9) << "fps " << c.fps << ", max " << c.max;
        // Every planned output frame has a time and a source input.
        ASSERT_EQ(plan.times.size(), plan.inputs.size());
    }
}

TEST(HostClipTimeTest, SoundIsCopiedOrReencodedAndCutWithTheFrames)
{
    const std::string dir = hosttest::TestFolder("host_clip_time_test");
    std::vector<double> times;
    // 25 frames at 25 fps make one second.
    for (int i = 0; i < 25; ++i)
        times.push_back(i / 25.0);
    WriteClip(dir + "/aac.mp4", {"libx264", times, 1.0, "aac", 1.0});
    WriteClip(dir + "/opus.webm", {"libvpx-vp9", times, 1.0, "libopus", 1.0});
    WriteClip(dir + "/vorbis.webm", {"libvpx-vp9", times, 1.0, "libvorbis", 1.0});
    const struct {
        const char* input;
        const char* out;
        const char* options;
        AVCodecID codec; // NONE: no sound in the output
        const char* note;
        double seconds;
    } cases[] = {
        {"/aac.mp4", "/copy.mp4", "", AV_CODEC_ID_AAC, "with the input's sound copied", 1.0},
        {"/aac.mp4", "/copy.mov", "", AV_CODEC_ID_AAC, "with the input's sound copied", 1.0},
        {"/opus.webm", "/copy.webm", "", AV_CODEC_ID_OPUS, "with the input's sound copied", 1.0},
        {"/vorbis.webm", "/vorbis_copy.webm", "", AV_CODEC_ID_VORBIS, "with the input's sound copied", 1.0},
        {"/aac.mp4", "/to_opus.webm", "", AV_CODEC_ID_OPUS, "with the input's sound re-encoded", 1.0},
        {"/opus.webm", "/to_aac.mp4", "", AV_CODEC_ID_AAC, "with the input's sound re-encoded", 1.0},
        {"/aac.mp4", "/cut.mp4", "--frames 10", AV_CODEC_ID_AAC, "copied", 0.4},
        {"/aac.mp4", "/cut.webm", "--frames 10", AV_CODEC_ID_OPUS, "re-encoded", 0.4},
        {"/aac.mp4", "/silent.mp4", "--no-audio", AV_CODEC_ID_NONE, "", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.out + " " + c.options);
        const auto r = hosttest::RunHostCli(Render(dir + c.input, dir + c.out, c.options), dir);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const Played played = Play(dir + c.out);
        EXPECT_EQ(played.audioCodec, c.codec);
        if (c.codec == AV_CODEC_ID_NONE) {
            // Without sound, stdout must not mention sound at all.
            EXPECT_EQ(r.out.find("sound"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
        // Whole sound packets: up to one packet (~21 ms) off at either end.
        EXPECT_NEAR(played.audio, c.seconds, 0.03);
        EXPECT_NEAR(played.duration, c.seconds, 0.03);
        // The expected frame count is seconds × 25 rounded: 1.0 gives 25 and 0.4 gives 10.
        EXPECT_EQ(played.frames.size(), size_t(c.seconds * 25 + 0.5));
    }
}

TEST(HostClipTimeTest, StoppedRenderEndsItsSoundWithItsLastFrame)
{
    const std::string dir = hosttest::TestFolder("host_clip_time_test");
    std::vector<double> times;
    // 100 frames at 25 fps make a 4 s clip with 4 s of sound.
    for (int i = 0; i < 100; ++i)
        times.push_back(i / 25.0);
    WriteClip(dir + "/long.mp4", {"libx264", times, 4.0, "aac", 4.0});
    const std::string out = dir + "/stopped.mp4", record = dir + "/record.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set only in the child, just before exec, so the parent's environment is not changed.
        setenv("QIVI_RECORD_FILE", record.c_str(), 1);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        // Many short frames, so that the run is stopped well inside the clip.
        const std::string input = dir + "/long.mp4";
        // At 2000 fps the 4 s clip would give 8000 output frames, so the signal comes well before
        // the end.
        execl(QIVI_HOST_CLI_PATH, QIVI_HOST_CLI_PATH, "render", hosttest::RecordingPluginPath(), "--input",
              input.c_str(), "--fps", "2000", "--size", "160x120", "--out", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    // Waits for the record file to pass 20000 bytes, or for 60 s, before stopping the render.
    while (std::chrono::steady_clock::now() < deadline &&
           !(std::filesystem::exists(record, ec) && std::filesystem::file_size(record, ec) > 20000)) // ~300 frames
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The host must exit by itself with 128 plus SIGTERM's number.
    ASSERT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const Played played = Play(out);
    ASSERT_FALSE(played.frames.empty());
    // The video ends one output interval (1/2000 s) after the last frame's start.
    const double video = played.frames.back() + 1 / 2000.0;
    ASSERT_LT(video, 3.5) << "stopped inside the clip";
    EXPECT_EQ(played.audioCodec, AV_CODEC_ID_AAC);
    // The sound must be cut to end within 30 ms of the last frame.
    EXPECT_NEAR(played.audio, video, 0.03) << "the sound ends with the last frame";
}

} // namespace
