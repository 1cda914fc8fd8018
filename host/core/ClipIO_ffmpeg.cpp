// Video files in and out through FFmpeg's libraries; PNG frames go to
// ClipIO_png.cpp.
#include "host/core/ClipIO.h"

#include "host/core/Errors.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace qhost {

namespace fs = std::filesystem;

namespace {

// FFmpeg would print its own lines on stderr; the host prints one line per
// fault, so the library's last complaint is kept and added to that line.
std::mutex g_logMutex;
// The latest error-level library message, guarded by g_logMutex. It is cleared at every
// QuietLibraries call, so a message from an earlier clip is not attached to a new fault.
std::string g_lastLibraryError;

// FFmpeg's log callback. Messages less severe than AV_LOG_ERROR (numerically higher levels) are
// dropped. Others replace the kept line with trailing newlines and spaces trimmed, and text longer
// than the buffer is cut.
void KeepLibraryError(void*, int level, const char* format, va_list args)
{
    if (level > AV_LOG_ERROR)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lastLibraryError = line;
}

// The callback is installed once per process, however many threads call this; any earlier message
// is then forgotten.
void QuietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&KeepLibraryError); });
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lastLibraryError.clear();
}

// Joins av_strerror's text for the return code with the kept library line, unless the two are
// identical.
std::string Describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string why(text);
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (!g_lastLibraryError.empty() && g_lastLibraryError != why)
        why += " (" + g_lastLibraryError + ")";
    return why;
}

// These small owners free their FFmpeg object when they leave scope, so every early failure return
// releases what was opened. Frame and Packet allocate in their initializers.
struct FormatInput {
    AVFormatContext* p = nullptr;
    ~FormatInput() { avformat_close_input(&p); }
};
struct Codec {
    AVCodecContext* p = nullptr;
    ~Codec() { avcodec_free_context(&p); }
};
struct Frame {
    AVFrame* p = av_frame_alloc();
    ~Frame() { av_frame_free(&p); }
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};
struct Scaler {
    SwsContext* p = nullptr;
    ~Scaler() { sws_freeContext(p); }
};

// Only BT.709 is told apart; every other colour space uses swscale's default matrix.
int SwsMatrix(AVColorSpace space)
{
    return space == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
}

// ---- Video in --------------------------------------------------------------

class VideoReader : public ClipReader {
public:
    // Sets up only the container and the decoder. The frame count, times and size come later, from
    // CountFrames or from the Set calls, and each failure returns false through Fail with one
    // line.
    bool Open(const std::string& path, std::string* error)
    {
        path_ = path;
        QuietLibraries();
        int rc = avformat_open_input(&format_.p, path.c_str(), nullptr, nullptr);
        if (rc < 0)
            return Fail(error, "cannot read clip " + path + ": " + Describe(rc));
        rc = avformat_find_stream_info(format_.p, nullptr);
        if (rc < 0)
            return Fail(error, "cannot read clip " + path + ": " + Describe(rc));
        // The stream av_find_best_stream picks; a negative result means the clip has no video.
        stream_ = av_find_best_stream(format_.p, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0)
            return Fail(error, "no video in clip " + path);
        AVStream* st = format_.p->streams[stream_];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        // VP9 keeps alpha in a side stream that only libvpx's decoder reads.
        const AVDictionaryEntry* alpha = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
        // Decoders are switched only for a VP9 stream tagged alpha_mode 1, and only when
        // libvpx-vp9 is built in. Otherwise the default decoder stays.
        if (st->codecpar->codec_id == AV_CODEC_ID_VP9 && alpha && std::string(alpha->value) == "1") {
            if (const AVCodec* vpx = avcodec_find_decoder_by_name("libvpx-vp9"))
                decoder = vpx;
        }
        if (!decoder)
            return Fail(error, "no decoder for the video in " + path);
        codec_.p = avcodec_alloc_context3(decoder);
        if (!codec_.p || avcodec_parameters_to_context(codec_.p, st->codecpar) < 0)
            return Fail(error, "cannot set up the decoder for " + path);
        rc = avcodec_open2(codec_.p, decoder, nullptr);
        if (rc < 0)
            return Fail(error, "cannot open the decoder for " + path + ": " + Describe(rc));
        // A rate that cannot be guessed gives 0, which Fps() reports as unknown.
        const AVRational rate = av_guess_frame_rate(format_.p, st, nullptr);
        fps_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        quarterTurns_ = QuarterTurnsOf(st);
        return true;
    }

    // An image file (JPEG, a lone PNG, ...) rather than a video, whatever
    // the number of frames: ffmpeg's image demuxers.
    bool IsImage() const
    {
        // image2 is FFmpeg's image-sequence demuxer; names ending in "_pipe" are its single-image
        // demuxers.
        const std::string name = format_.p->iformat->name;
        return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
    }

    // Reads every packet once, so that a truncated file fails now and the
    // frame count is known for ramps and progress.
    bool CountFrames(std::string* error)
    {
        Packet packet;
        // The number of packets in the video stream is taken as the frame count.
        int packets = 0;
        std::vector<int64_t> stamps;
        int64_t end = AV_NOPTS_VALUE;
        // Times are kept only if every packet of the stream carries a pts or a dts; one packet
        // without either drops them all.
        bool stamped = true;
        for (;;) {
            const int rc = av_read_frame(format_.p, packet.p);
            if (rc == AVERROR_EOF)
                break;
            if (rc < 0)
                return Fail(error, "cannot read clip " + path_ + ": " + Describe(rc));
            if (packet.p->stream_index == stream_) {
                ++packets;
                // The dts stands in when the pts is missing.
                const int64_t t = packet.p->pts != AV_NOPTS_VALUE ? packet.p->pts : packet.p->dts;
                stamped = stamped && t != AV_NOPTS_VALUE;
                // Frames an edit list cuts away are decoded but never shown.
                if (t != AV_NOPTS_VALUE && !(packet.p->flags & AV_PKT_FLAG_DISCARD)) {
                    stamps.push_back(t);
                    if (packet.p->duration > 0)
                        end = std::max(end == AV_NOPTS_VALUE ? t : end, t + packet.p->duration);
                }
            }
            av_packet_unref(packet.p);
        }
        if (stamped && !stamps.empty())
            KeepTimes(stamps, end);
        // nb_frames is the count the container declares. Fewer packets than declared means the
        // file was cut short.
        const int64_t declared = format_.p->streams[stream_]->nb_frames;
        if (declared > packets)
            return Fail(error, "clip " + path_ + " is truncated: " + std::to_string(packets) + " of " +
                                   std::to_string(declared) + " frames");
        if (packets == 0)
            return Fail(error, "no frames in clip " + path_);
        frames_ = packets;
        return true;
    }

    // The decoder is asked first and then fed one packet at a time until it gives a frame. At end
    // of file it gets a null packet once to release the frames it holds, and after that an empty
    // decoder ends the clip.
    bool Next(Picture& out, std::string* error) override
    {
        Packet packet;
        for (;;) {
            int rc = avcodec_receive_frame(codec_.p, frame_.p);
            if (rc == 0)
                return Convert(out, error);
            if (rc == AVERROR_EOF)
                return false;
            // EAGAIN only means the decoder wants more input; any other error counts as a damaged
            // frame.
            if (rc != AVERROR(EAGAIN))
                ++damaged_; // as ffmpeg does: count it and go on with the next packet
            if (drained_) // a decoder with nothing to give after the flush has nothing left
                return false;
            rc = av_read_frame(format_.p, packet.p);
            if (rc == AVERROR_EOF) {
                avcodec_send_packet(codec_.p, nullptr);
                drained_ = true;
                continue;
            }
            if (rc < 0)
                return Fail(error, "cannot read clip " + path_ + ": " + Describe(rc));
            // Packets of other streams, such as sound, are read and dropped.
            if (packet.p->stream_index == stream_) {
                rc = avcodec_send_packet(codec_.p, packet.p);
                if (rc < 0 && rc != AVERROR(EAGAIN))
                    ++damaged_; // a damaged packet: skipped, as ffmpeg skips it
            }
            av_packet_unref(packet.p);
        }
    }

    // SetSize, SetFrames and SetTimes let OpenClip carry what the counting and decoding readers
    // learned onto the fresh reader it returns.
    void SetSize(int w, int h)
    {
        width_ = w;
        height_ = h;
    }
    void SetFrames(int frames, bool still)
    {
        frames_ = frames;
        still_ = still;
    }
    void SetTimes(const ClipReader& from)
    {
        times_ = from.FrameTimes();
        duration_ = from.Duration();
        start_ = from.StartTime();
    }

private:
    // Presentation times in decoding order; a decoder hands the frames out
    // sorted by them.
    void KeepTimes(std::vector<int64_t> stamps, int64_t end)
    {
        // Display order can differ from decoding order, so sorting yields the display times. Times
        // are counted in seconds from the earliest stamp.
        std::sort(stamps.begin(), stamps.end());
        const AVRational base = format_.p->streams[stream_]->time_base;
        auto seconds = [&](int64_t t) { return double(t - stamps.front()) * base.num / base.den; };
        times_.clear();
        for (int64_t t : stamps)
            times_.push_back(seconds(t));
        // start_ keeps the earliest stamp on the file's own clock, which is used to line the sound
        // up with the frames.
        start_ = double(stamps.front()) * base.num / base.den;
        if (end != AV_NOPTS_VALUE && end > stamps.back()) {
            duration_ = seconds(end);
        } else if (times_.size() > 1) { // the last frame lasts as long as the average one
            // For example, stamps at 0, 1 and 2 s with no packet durations give 2 * 3 / 2 = 3 s.
            duration_ = times_.back() * double(times_.size()) / double(times_.size() - 1);
        } else {
            // A lone frame without a duration lasts one frame at the guessed rate, or 0 s when the
            // rate is unknown.
            duration_ = fps_ > 0.0 ? 1.0 / fps_ : 0.0;
        }
        // Containers with millisecond times (WebM) round a steady rate;
        // times that close to it are taken as exactly on it.
        if (fps_ > 0.0) {
            auto snap = [&](double t) {
                // At 30 fps, 0.033 rounds to 0.03333, 0.00033 away, which is under the 0.0006
                // limit, so it snaps. The quarter-frame cap keeps high rates from snapping to a
                // neighbouring frame.
                const double onRate = std::round(t * fps_) / fps_;
                return std::abs(t - onRate) < std::min(0.0006, 0.25 / fps_) ? onRate : t;
            };
            for (double& t : times_)
                t = snap(t);
            duration_ = snap(duration_);
        }
    }

    bool Convert(Picture& out, std::string* error)
    {
        const AVFrame* f = frame_.p;
        const AVPixelFormat from = AVPixelFormat(f->format);
        // The cached context is reused while the frames keep their size and format; it converts to
        // packed RGBA without resizing.
        scaler_.p = sws_getCachedContext(scaler_.p, f->width, f->height, from, f->width, f->height, AV_PIX_FMT_RGBA,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                         nullptr);
        if (!scaler_.p)
            return Fail(error, "cannot convert the pictures of " + path_);
        // Full-range (JPEG) input is marked as such, and the RGBA output is always full range, so
        // levels are stretched only for limited-range input.
        const int fullRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(scaler_.p, sws_getCoefficients(SwsMatrix(f->colorspace)), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        out.width = f->width;
        out.height = f->height;
        out.rgba.assign(size_t(f->width) * size_t(f->height) * 4, 0);
        uint8_t* planes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
        // One packed plane, with rows of width * 4 bytes and no padding.
        const int strides[4] = {f->width * 4, 0, 0, 0};
        sws_scale(scaler_.p, f->data, f->linesize, 0, f->height, planes, strides);
        // Formats without alpha come out opaque.
        if (!(av_pix_fmt_desc_get(from)->flags & AV_PIX_FMT_FLAG_ALPHA)) {
            for (size_t i = 3; i < out.rgba.size(); i += 4)
                out.rgba[i] = 255;
        }
        // Releases the decoded frame so the next avcodec_receive_frame can reuse frame_.
        av_frame_unref(frame_.p);
        if (quarterTurns_ != 0)
            out = TurnedClockwise(out, quarterTurns_);
        return true;
    }

    // Phone footage stores its pictures sideways with a display matrix that
    // says how to show them; as ffmpeg does, the picture is turned by it
    // (to the nearest quarter turn, clockwise).
    static int QuarterTurnsOf(const AVStream* st)
    {
        const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        if (!matrix)
            return 0;
        // av_display_rotation_get gives a counter-clockwise angle, hence the sign change: -90
        // becomes 90, one clockwise quarter turn.
        const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (std::isnan(degrees))
            return 0;
        // The double modulo keeps the result in 0..3 for negative angles: -1 becomes 3.
        return int(std::lround(degrees / 90.0) % 4 + 4) % 4;
    }

    static Picture TurnedClockwise(const Picture& in, int quarterTurns)
    {
        Picture out = in;
        // Each turn sends source (x, y) to column height - 1 - y of row x, with the sides swapped.
        // In a 4 x 2 picture the top-left pixel lands at (1, 0), the top right of the 2 x 4
        // result.
        for (int turn = 0; turn < quarterTurns; ++turn) {
            // A copy is taken for each turn because a pixel cannot be moved in place without
            // overwriting one not yet read.
            const Picture from = out;
            out.width = from.height;
            out.height = from.width;
            for (int y = 0; y < from.height; ++y) {
                for (int x = 0; x < from.width; ++x) {
                    const size_t src = (size_t(y) * size_t(from.width) + size_t(x)) * 4;
                    const size_t dst = (size_t(x) * size_t(out.width) + size_t(from.height - 1 - y)) * 4;
                    std::copy_n(&from.rgba[src], 4, &out.rgba[dst]);
                }
            }
        }
        return out;
    }

    std::string path_;
    int quarterTurns_ = 0;
    FormatInput format_;
    Codec codec_;
    Frame frame_;
    Scaler scaler_;
    int stream_ = -1;
    // Set once the null packet has been sent, so that Next ends instead of reading past the end
    // again.
    bool drained_ = false;
};

// ---- Video out -------------------------------------------------------------

struct FormatOutput {
    AVFormatContext* p = nullptr;
    // The file is closed only if it was opened, and then the context is freed.
    ~FormatOutput()
    {
        if (p && p->pb)
            avio_closep(&p->pb);
        avformat_free_context(p);
    }
};

struct Resampler {
    SwrContext* p = nullptr;
    ~Resampler() { swr_free(&p); }
};

struct SampleFifo {
    AVAudioFifo* p = nullptr;
    ~SampleFifo()
    {
        if (p)
            av_audio_fifo_free(p);
    }
};

// av_interleaved_write_frame orders video and sound packets by time before writing them.
bool WritePacket(AVFormatContext* format, AVPacket* packet, const std::string& path, std::string* error)
{
    const int rc = av_interleaved_write_frame(format, packet);
    if (rc < 0)
        return Fail(error, "cannot write " + path + ": " + Describe(rc));
    return true;
}

// Whether a container takes an audio codec as it is.
bool ContainerTakes(const std::string& ext, AVCodecID codec)
{
    // For example, Opus sound is copied into .webm but re-encoded to AAC for .mp4 or .mov.
    if (ext == ".webm")
        return codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_VORBIS;
    return codec == AV_CODEC_ID_AAC;
}

// The input clip's sound in the output: packets copied when the container
// takes them, else decoded, resampled and encoded again. Only sound from the
// first frame's time on is kept, and it ends where the last frame ends.
class AudioTrack {
public:
    // No audio stream in the input is not a fault: Present() stays false.
    bool Open(const AudioInput& in, AVFormatContext* out, const std::string& ext, const std::string& outPath,
              std::string* error)
    {
        outPath_ = outPath;
        out_ = out;
        start_ = in.start;
        // An input that cannot be opened or probed also returns true with no stream, so the output
        // simply has no sound.
        if (avformat_open_input(&input_.p, in.path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input_.p, nullptr) < 0)
            return true;
        stream_ = av_find_best_stream(input_.p, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0)
            return true;
        const AVCodecParameters* par = input_.p->streams[stream_]->codecpar;
        copy_ = ContainerTakes(ext, par->codec_id);
        // The sound stream must be added before the header is written, which is why
        // VideoWriter::Open calls this before avio_open and avformat_write_header.
        outStream_ = avformat_new_stream(out, nullptr);
        if (!outStream_)
            return Fail(error, "cannot write " + outPath + ": no room for the sound");
        if (copy_) {
            if (avcodec_parameters_copy(outStream_->codecpar, par) < 0)
                return Fail(error, "cannot write " + outPath + ": cannot copy the sound");
            // The tag is cleared so that the output muxer chooses its own tag for the codec.
            outStream_->codecpar->codec_tag = 0;
            outStream_->time_base = input_.p->streams[stream_]->time_base;
        } else if (!OpenReencoding(ext, error)) {
            return false;
        }
        return true;
    }

    bool Present() const { return outStream_ != nullptr; }
    std::string Note() const { return !Present() ? "" : copy_ ? "copied" : "re-encoded"; }

    // Writes the sound that starts before `until` (seconds of the output);
    // `last`: the output ends there, the sound is cut and the encoder flushed.
    bool WriteUntil(double until, bool last, std::string* error)
    {
        if (!Present() || done_)
            return true;
        const AVRational base = input_.p->streams[stream_]->time_base;
        for (;;) {
            // A packet that has been read but is not yet due stays in packet_ with pending_ set,
            // and it is looked at first on the next call.
            if (!pending_) {
                const int rc = av_read_frame(input_.p, packet_.p);
                if (rc < 0)
                    break; // the end of the input's sound (or a fault past the checked video)
                if (packet_.p->stream_index != stream_ || packet_.p->pts == AV_NOPTS_VALUE) {
                    av_packet_unref(packet_.p);
                    continue;
                }
                pending_ = true;
            }
            // The packet's time on the output's clock: its pts in seconds, minus the input's first
            // frame time.
            const double t = packet_.p->pts * av_q2d(base) - start_;
            if (t >= until)
                break;
            pending_ = false;
            // Sound from before the first frame (t < 0) is read and discarded.
            const bool ok = t < 0.0 ? true : copy_ ? CopyPacket(base, error) : DecodePacket(packet_.p, error);
            av_packet_unref(packet_.p);
            if (!ok)
                return false;
        }
        if (!last)
            return true;
        done_ = true;
        // Copied packets have no encoder to flush. A copied packet that starts before `until` is
        // written whole, so only re-encoded sound is cut exactly.
        return copy_ ? true : FlushEncoding(until, error);
    }

private:
    bool OpenReencoding(const std::string& ext, std::string* error)
    {
        const AVCodecParameters* par = input_.p->streams[stream_]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        const char* name = ext == ".webm" ? "libopus" : "aac";
        const AVCodec* encoder = avcodec_find_encoder_by_name(name);
        if (!decoder)
            return Fail(error, "cannot write " + outPath_ + ": no decoder for the input's sound");
        if (!encoder)
            return Fail(error, "cannot write " + outPath_ + ": no " + name + " encoder for the sound");
        decoder_.p = avcodec_alloc_context3(decoder);
        if (!decoder_.p || avcodec_parameters_to_context(decoder_.p, par) < 0 ||
            avcodec_open2(decoder_.p, decoder, nullptr) < 0)
            return Fail(error, "cannot write " + outPath_ + ": cannot decode the input's sound");
        // A decoder that knows only the channel count gets the default layout for that count, so
        // the resampler has a layout to work from.
        if (decoder_.p->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&decoder_.p->ch_layout, decoder_.p->ch_layout.nb_channels);

        encoder_.p = avcodec_alloc_context3(encoder);
        AVCodecContext* e = encoder_.p;
        // The encoder's first listed sample format, or planar float if it lists none.
        e->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        e->sample_rate = ext == ".webm" ? 48000 : SupportedRate(encoder, decoder_.p->sample_rate);
        // The output has one or two channels: mono stays mono, and anything wider is mixed down to
        // stereo.
        av_channel_layout_default(&e->ch_layout, std::min(std::max(decoder_.p->ch_layout.nb_channels, 1), 2));
        e->bit_rate = 128000;
        e->time_base = AVRational{1, e->sample_rate};
        // The flag must be set before the encoder opens, for containers that keep codec headers
        // globally.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(e, encoder, nullptr);
        if (rc < 0)
            return Fail(error, "cannot write " + outPath_ + ": cannot encode the sound: " + Describe(rc));
        if (avcodec_parameters_from_context(outStream_->codecpar, e) < 0)
            return Fail(error, "cannot write " + outPath_);
        outStream_->time_base = e->time_base;
        rc = swr_alloc_set_opts2(&resampler_.p, &e->ch_layout, e->sample_fmt, e->sample_rate,
                                 &decoder_.p->ch_layout, decoder_.p->sample_fmt, decoder_.p->sample_rate, 0, nullptr);
        if (rc < 0 || swr_init(resampler_.p) < 0)
            return Fail(error, "cannot write " + outPath_ + ": cannot resample the sound");
        // Resampled samples wait here until a whole encoder frame is ready; the FIFO grows past
        // its first 4096 samples when needed.
        fifo_.p = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096);
        // `|| Fail(...)` returns Fail's false after the message has been set.
        return fifo_.p != nullptr || Fail(error, "out of memory writing " + outPath_);
    }

    // An encoder that lists no rates takes the input's rate. One that lists rates without the
    // input's gets 48000, and the resampler converts to it.
    static int SupportedRate(const AVCodec* encoder, int wanted)
    {
        if (!encoder->supported_samplerates)
            return wanted;
        for (const int* r = encoder->supported_samplerates; *r; ++r) {
            if (*r == wanted)
                return wanted;
        }
        return 48000;
    }

    bool CopyPacket(AVRational base, std::string* error)
    {
        // Times move back by the first frame's time in stream ticks, so sound at the first frame
        // lands at output time 0; 1.5 s in a 1/1000 base is a shift of 1500.
        const int64_t shift = std::llround(start_ / av_q2d(base));
        packet_.p->pts -= shift;
        if (packet_.p->dts != AV_NOPTS_VALUE)
            packet_.p->dts -= shift;
        av_packet_rescale_ts(packet_.p, base, outStream_->time_base);
        packet_.p->stream_index = outStream_->index;
        // The byte position refers to the input file, so it is cleared for the output.
        packet_.p->pos = -1;
        return WritePacket(out_, packet_.p, outPath_, error);
    }

    bool DecodePacket(AVPacket* packet, std::string* error)
    {
        if (avcodec_send_packet(decoder_.p, packet) < 0)
            return true; // a damaged sound packet is skipped, as players do
        return ReceiveDecoded(error);
    }

    bool ReceiveDecoded(std::string* error)
    {
        Frame decoded;
        // Every frame the decoder has ready is resampled into the FIFO, and then every whole
        // encoder frame is encoded.
        while (avcodec_receive_frame(decoder_.p, decoded.p) == 0) {
            const bool ok = Resample(const_cast<const uint8_t**>(decoded.p->extended_data), decoded.p->nb_samples, error);
            av_frame_unref(decoded.p);
            if (!ok)
                return false;
        }
        return EncodeWhole(error);
    }

    bool Resample(const uint8_t** in, int count, std::string* error)
    {
        const AVCodecContext* e = encoder_.p;
        // swr_get_out_samples bounds what this conversion can produce, including samples the
        // resampler still holds.
        const int room = swr_get_out_samples(resampler_.p, count);
        if (room <= 0)
            return true;
        uint8_t** buffer = nullptr;
        if (av_samples_alloc_array_and_samples(&buffer, nullptr, e->ch_layout.nb_channels, room, e->sample_fmt, 0) < 0)
            return Fail(error, "out of memory writing " + outPath_);
        const int got = swr_convert(resampler_.p, buffer, room, in, count);
        const bool ok = got < 0 || av_audio_fifo_write(fifo_.p, reinterpret_cast<void**>(buffer), got) == got;
        // Freeing buffer[0] releases the sample data of all channels, and the second call frees
        // the pointer array.
        av_freep(&buffer[0]);
        av_freep(&buffer);
        return ok || Fail(error, "out of memory writing " + outPath_);
    }

    // Sends whole encoder frames from the queue; `upTo` samples at most in all.
    bool EncodeWhole(std::string* error, int64_t upTo = INT64_MAX, bool partialLast = false)
    {
        const AVCodecContext* e = encoder_.p;
        // Encoders that take any frame size report 0, and frames of 1024 samples are used for
        // them.
        const int size = e->frame_size > 0 ? e->frame_size : 1024;
        for (;;) {
            // upTo caps the total samples ever sent; this is how FlushEncoding cuts the sound at
            // the last frame's end.
            const int64_t allowed = std::min<int64_t>(av_audio_fifo_size(fifo_.p), upTo - samplesSent_);
            // Outside the final flush, a part frame waits in the FIFO for more samples.
            if (allowed <= 0 || (allowed < size && !partialLast))
                return true;
            const int take = int(std::min<int64_t>(allowed, size));
            Frame frame;
            frame.p->nb_samples = take;
            // An encoder without a short last frame gets silence after the cut.
            if (take < size && !(e->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
                frame.p->nb_samples = size;
            frame.p->format = e->sample_fmt;
            frame.p->sample_rate = e->sample_rate;
            if (av_channel_layout_copy(&frame.p->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(frame.p, 0) < 0)
                return Fail(error, "out of memory writing " + outPath_);
            // The whole frame is silenced first, so padding past `take` samples stays silent.
            av_samples_set_silence(frame.p->extended_data, 0, frame.p->nb_samples, e->ch_layout.nb_channels,
                                   e->sample_fmt);
            av_audio_fifo_read(fifo_.p, reinterpret_cast<void**>(frame.p->extended_data), take);
            // The pts counts samples, matching the encoder's time base of 1 / sample rate.
            frame.p->pts = samplesSent_;
            samplesSent_ += take;
            if (avcodec_send_frame(encoder_.p, frame.p) < 0)
                return Fail(error, "cannot encode the sound of " + outPath_);
            if (!DrainEncoder(error))
                return false;
        }
    }

    // The order matters. The decoder is flushed, the resampler's held samples are drained by the
    // null convert, the FIFO is encoded up to the end including a short last frame, and the
    // encoder is flushed last.
    bool FlushEncoding(double end, std::string* error)
    {
        avcodec_send_packet(decoder_.p, nullptr);
        if (!ReceiveDecoded(error))
            return false;
        if (!Resample(nullptr, 0, error))
            return false;
        // The end in output seconds becomes a sample total; 2.5 s at 48000 Hz allows 120000
        // samples.
        const int64_t total = std::llround(std::max(end, 0.0) * encoder_.p->sample_rate);
        if (!EncodeWhole(error, total, true))
            return false;
        avcodec_send_frame(encoder_.p, nullptr);
        return DrainEncoder(error);
    }

    bool DrainEncoder(std::string* error)
    {
        Packet packet;
        while (avcodec_receive_packet(encoder_.p, packet.p) == 0) {
            av_packet_rescale_ts(packet.p, encoder_.p->time_base, outStream_->time_base);
            packet.p->stream_index = outStream_->index;
            if (!WritePacket(out_, packet.p, outPath_, error))
                return false;
        }
        return true;
    }

    std::string outPath_;
    AVFormatContext* out_ = nullptr;
    AVStream* outStream_ = nullptr;
    FormatInput input_;
    int stream_ = -1;
    double start_ = 0.0;
    bool copy_ = false;
    bool done_ = false;
    Packet packet_;
    bool pending_ = false;
    Codec decoder_, encoder_;
    Resampler resampler_;
    SampleFifo fifo_;
    int64_t samplesSent_ = 0;
};

struct Encoding {
    const char* encoder;
    AVPixelFormat pixels;
    bool alpha;
};

class VideoWriter : public ClipWriter {
public:
    // Destroying the writer finishes the file, so a writer dropped after an error still closes it.
    // Finish does nothing the second time.
    ~VideoWriter() override { Finish(nullptr); }

    bool Open(const std::string& path, int width, int height, double fps, const AudioInput& audio,
              std::string* error)
    {
        path_ = path;
        width_ = width;
        height_ = height;
        QuietLibraries();
        const std::string ext = LowerExtension(path);
        // The encoding is chosen from the lower-cased extension. .mov and .webm carry alpha; any
        // other name gets H.264 without alpha.
        encoding_ = ext == ".mov"    ? Encoding{"prores_ks", AV_PIX_FMT_YUVA444P10LE, true}
                    : ext == ".webm" ? Encoding{"libvpx-vp9", AV_PIX_FMT_YUVA420P, true}
                                     : Encoding{"libx264", AV_PIX_FMT_YUV420P, false};
        // H.264 in 4:2:0 needs even sides; the picture is padded by its edge
        // pixels. VP9 and ProRes take any size.
        const bool even = encoding_.pixels == AV_PIX_FMT_YUV420P;
        // Rounds up to even: 1921 becomes 1922, and 1920 stays 1920.
        codedWidth_ = even ? (width + 1) & ~1 : width;
        codedHeight_ = even ? (height + 1) & ~1 : height;

        int rc = avformat_alloc_output_context2(&format_.p, nullptr, nullptr, path.c_str());
        if (rc < 0 || !format_.p)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        const AVCodec* encoder = avcodec_find_encoder_by_name(encoding_.encoder);
        if (!encoder)
            return Fail(error, std::string("cannot write ") + path + ": no " + encoding_.encoder + " encoder");
        codec_.p = avcodec_alloc_context3(encoder);
        AVCodecContext* c = codec_.p;
        // fps as a fraction whose parts stay within 100000; 25 gives 25/1.
        const AVRational rate = av_d2q(fps, 100000);
        c->width = codedWidth_;
        c->height = codedHeight_;
        c->pix_fmt = encoding_.pixels;
        // A thousandth of a frame: fine enough for the times of a variable
        // rate clip, exact for frames at the nominal rate.
        av_reduce(&c->time_base.num, &c->time_base.den, rate.den, int64_t(rate.num) * 1000, INT32_MAX);
        c->framerate = rate;
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        if (format_.p->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        SetEncoderOptions(c);
        rc = avcodec_open2(c, encoder, nullptr);
        if (rc < 0)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        AVStream* st = avformat_new_stream(format_.p, nullptr);
        if (!st || avcodec_parameters_from_context(st->codecpar, c) < 0)
            return Fail(error, "cannot write " + path);
        st->time_base = c->time_base;
        st->avg_frame_rate = rate;
        // alpha_mode 1 is the same tag that VideoReader::Open looks for to decode VP9 alpha.
        if (encoding_.alpha && encoding_.pixels == AV_PIX_FMT_YUVA420P)
            av_dict_set(&st->metadata, "alpha_mode", "1", 0);
        stream_ = st;
        if (!audio.path.empty() && !audio_.Open(audio, format_.p, ext, path, error))
            return false;
        // The file is opened only once the encoder and every stream are set up. open_ becomes true
        // only when the header has also been written.
        rc = avio_open(&format_.p->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        rc = avformat_write_header(format_.p, nullptr);
        if (rc < 0)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        open_ = true;
        return true;
    }

    bool Write(const Picture& picture, double seconds, double duration, std::string* error) override
    {
        if (!open_)
            return Fail(error, "cannot write " + path_ + ": not open");
        const Picture padded = PadToCodedSize(picture);
        Frame frame;
        frame.p->format = encoding_.pixels;
        frame.p->width = codedWidth_;
        frame.p->height = codedHeight_;
        if (av_frame_get_buffer(frame.p, 0) < 0)
            return Fail(error, "out of memory writing " + path_);
        scaler_.p = sws_getCachedContext(scaler_.p, codedWidth_, codedHeight_, AV_PIX_FMT_RGBA, codedWidth_,
                                         codedHeight_, encoding_.pixels, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                         nullptr, nullptr);
        if (!scaler_.p)
            return Fail(error, "cannot convert pictures for " + path_);
        // RGBA is read as full range and written as limited-range BT.709, matching the colour tags
        // set on the codec and on each frame.
        sws_setColorspaceDetails(scaler_.p, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                                 0, 0, 1 << 16, 1 << 16);
        const uint8_t* planes[4] = {padded.rgba.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {codedWidth_ * 4, 0, 0, 0};
        sws_scale(scaler_.p, planes, strides, 0, codedHeight_, frame.p->data, frame.p->linesize);
        const double tick = av_q2d(codec_.p->time_base);
        // Seconds become rounded ticks, but never repeat or go back: each pts is at least one past
        // the previous one.
        const int64_t pts = std::max(lastPts_ + 1, int64_t(std::llround(seconds / tick)));
        lastPts_ = pts;
        // The duration waits in durations_ until the encoder gives out this pts's packet, and it
        // is at least one tick.
        durations_[pts] = std::max<int64_t>(1, std::llround(duration / tick));
        // end_ is the latest frame end; Finish cuts the sound there.
        end_ = std::max(end_, seconds + duration);
        frame.p->pts = pts;
        frame.p->color_range = AVCOL_RANGE_MPEG;
        frame.p->colorspace = AVCOL_SPC_BT709;
        const int rc = avcodec_send_frame(codec_.p, frame.p);
        if (rc < 0)
            return Fail(error, "cannot encode " + path_ + ": " + Describe(rc));
        ++written_;
        // After each frame, sound up to that frame's end is interleaved with the video.
        return DrainPackets(error) && audio_.WriteUntil(seconds + duration, false, error);
    }

    bool Finish(std::string* error) override
    {
        if (!open_)
            return true;
        // open_ is cleared first, so a later Finish (from the destructor) returns at once.
        open_ = false;
        avcodec_send_frame(codec_.p, nullptr);
        bool ok = DrainPackets(error);
        // The sound ends with the last frame, wherever the run stopped.
        ok = ok && (written_ == 0 || audio_.WriteUntil(end_, true, error));
        const int rc = av_write_trailer(format_.p);
        if (rc < 0 && ok)
            ok = Fail(error, "cannot finish " + path_ + ": " + Describe(rc));
        avio_closep(&format_.p->pb);
        if (written_ == 0) { // a run that never rendered leaves no empty clip behind
            std::error_code ec;
            fs::remove(path_, ec);
        }
        return ok;
    }

    bool KeepsAlpha() const override { return encoding_.alpha; }
    int FramesWritten() const override { return written_; }
    int FileWidth() const override { return codedWidth_; }
    int FileHeight() const override { return codedHeight_; }
    std::string AudioNote() const override { return audio_.Note(); }

private:
    void SetEncoderOptions(AVCodecContext* c)
    {
        if (encoding_.pixels == AV_PIX_FMT_YUVA444P10LE) {
            // The ProRes 4444 profile is the one that keeps the alpha plane.
            av_opt_set(c->priv_data, "profile", "4444", 0);
        } else if (encoding_.pixels == AV_PIX_FMT_YUVA420P) {
            // A bit rate of 0 together with crf makes VP9 encode at constant quality.
            c->bit_rate = 0;
            av_opt_set(c->priv_data, "crf", "20", 0);
            av_opt_set(c->priv_data, "deadline", "good", 0);
            av_opt_set(c->priv_data, "cpu-used", "4", 0);
            av_opt_set(c->priv_data, "row-mt", "1", 0);
            av_opt_set(c->priv_data, "auto-alt-ref", "0", 0);
        } else {
            av_opt_set(c->priv_data, "preset", "medium", 0);
            av_opt_set(c->priv_data, "crf", "16", 0);
        }
    }

    Picture PadToCodedSize(const Picture& p) const
    {
        if (p.width == codedWidth_ && p.height == codedHeight_)
            return p;
        Picture out{codedWidth_, codedHeight_, std::vector<uint8_t>(size_t(codedWidth_) * size_t(codedHeight_) * 4)};
        for (int y = 0; y < codedHeight_; ++y) {
            for (int x = 0; x < codedWidth_; ++x) {
                // Coordinates past the source's edge are clamped to its last column and row, so
                // padding repeats the edge pixels.
                const int sx = std::min(x, p.width - 1), sy = std::min(y, p.height - 1);
                std::copy_n(&p.rgba[(size_t(sy) * size_t(p.width) + size_t(sx)) * 4], 4,
                            &out.rgba[(size_t(y) * size_t(codedWidth_) + size_t(x)) * 4]);
            }
        }
        return out;
    }

    bool DrainPackets(std::string* error)
    {
        Packet packet;
        for (;;) {
            int rc = avcodec_receive_packet(codec_.p, packet.p);
            // EAGAIN means the encoder needs more frames, and EOF means the flush is complete.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return Fail(error, "cannot encode " + path_ + ": " + Describe(rc));
            // Encoders do not carry the frame's own duration over (they
            // leave it out or assume the nominal rate); the last frame's
            // would be guessed and a clip's length lost.
            const auto it = durations_.find(packet.p->pts);
            if (it != durations_.end()) {
                packet.p->duration = it->second;
                durations_.erase(it);
            }
            // Packet times are converted from the codec's ticks to the stream's time base, which
            // the muxer may have changed when it wrote the header.
            av_packet_rescale_ts(packet.p, codec_.p->time_base, stream_->time_base);
            packet.p->stream_index = stream_->index;
            if (!WritePacket(format_.p, packet.p, path_, error))
                return false;
        }
    }

    std::string path_;
    int width_ = 0, height_ = 0, codedWidth_ = 0, codedHeight_ = 0;
    Encoding encoding_{};
    FormatOutput format_;
    Codec codec_;
    Scaler scaler_;
    AVStream* stream_ = nullptr;
    AudioTrack audio_;
    std::map<int64_t, int64_t> durations_; // by pts, until the frame's packet is written
    // Starting at -1 lets the first frame take pts 0.
    int64_t lastPts_ = -1;
    double end_ = 0.0;
    int written_ = 0;
    bool open_ = false;
};

} // namespace

bool ClipsSupported()
{
    return true;
}

std::unique_ptr<ClipReader> OpenClip(const std::string& path, std::string* error)
{
    // Frame forms go to the frame reader before the file check, so a missing folder or .png is
    // reported by that reader.
    if (IsFrameClipPath(path))
        return OpenFrameClip(path, error);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        Fail(error, "no such clip: " + path);
        return nullptr;
    }

    auto reader = std::make_unique<VideoReader>();
    // This reader reads every packet to count the frames and their times, and it is left at end of
    // file.
    if (!reader->Open(path, error) || !reader->CountFrames(error))
        return nullptr;
    // Decode the first frame now, so that an undecodable clip fails before
    // rendering; then start again from the top.
    auto fresh = std::make_unique<VideoReader>();
    Picture first;
    std::string why;
    if (!fresh->Open(path, error))
        return nullptr;
    if (!fresh->Next(first, &why)) {
        Fail(error, why.empty() ? "no decodable frame in clip " + path : why);
        return nullptr;
    }
    // A third reader starts again from the top for playing. It takes its size from the first
    // decoded frame and its count and times from the counting reader.
    auto playing = std::make_unique<VideoReader>();
    if (!playing->Open(path, error))
        return nullptr;
    // This is the size after any display rotation, because Convert turns the picture before
    // returning it.
    playing->SetSize(first.width, first.height);
    // An image file FFmpeg reads (JPEG, ...) is one still frame; a video of
    // one frame stays a video of one frame.
    playing->SetFrames(reader->FrameCount(), reader->FrameCount() == 1 && reader->IsImage());
    playing->SetTimes(*reader);
    return playing;
}

std::unique_ptr<ClipWriter> CreateClipWriter(const std::string& path, int width, int height, double fps,
                                             std::string* error, const AudioInput& audio)
{
    auto writer = std::make_unique<VideoWriter>();
    if (!writer->Open(path, width, height, fps, audio, error))
        return nullptr;
    return writer;
}

bool ReadJpegFrame(const std::string& path, Picture& picture, std::string* error)
{
    // Any picture file FFmpeg can open is read here, not only JPEG, and only its first frame is
    // taken.
    VideoReader reader;
    if (!reader.Open(path, error))
        return false;
    std::string why;
    if (!reader.Next(picture, &why))
        return Fail(error, why.empty() ? "no decodable picture in " + path : why);
    return true;
}

bool WriteJpeg(const std::string& path, const Picture& picture, std::string* error)
{
    QuietLibraries();
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!encoder)
        return Fail(error, "cannot write " + path + ": no JPEG encoder");
    Codec codec;
    codec.p = avcodec_alloc_context3(encoder);
    AVCodecContext* c = codec.p;
    c->width = picture.width;
    c->height = picture.height;
    c->pix_fmt = AV_PIX_FMT_YUVJ444P; // full range, no colour subsampling on thumbnails' sharp edges
    c->time_base = AVRational{1, 25};
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // QSCALE with global_quality in lambda units sets a fixed quantiser of 2 for the picture.
    c->global_quality = FF_QP2LAMBDA * 2;
    int rc = avcodec_open2(c, encoder, nullptr);
    if (rc < 0)
        return Fail(error, "cannot write " + path + ": " + Describe(rc));
    Frame frame;
    frame.p->format = c->pix_fmt;
    frame.p->width = c->width;
    frame.p->height = c->height;
    frame.p->quality = c->global_quality;
    if (av_frame_get_buffer(frame.p, 0) < 0)
        return Fail(error, "out of memory writing " + path);
    Scaler scaler;
    scaler.p = sws_getContext(c->width, c->height, AV_PIX_FMT_RGBA, c->width, c->height, c->pix_fmt,
                              SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler.p)
        return Fail(error, "cannot convert the picture for " + path);
    const uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {picture.width * 4, 0, 0, 0};
    sws_scale(scaler.p, planes, strides, 0, c->height, frame.p->data, frame.p->linesize);
    Packet packet;
    // The frame and then the flush are sent before the receive, so the encoder gives out its one
    // packet.
    if ((rc = avcodec_send_frame(c, frame.p)) < 0 || (rc = avcodec_send_frame(c, nullptr)) < 0 ||
        (rc = avcodec_receive_packet(c, packet.p)) < 0)
        return Fail(error, "cannot encode " + path + ": " + Describe(rc));
    // One MJPEG packet is a whole JPEG file.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Fail(error, "cannot write " + path);
    const bool written = std::fwrite(packet.p->data, 1, size_t(packet.p->size), file) == size_t(packet.p->size);
    if (std::fclose(file) != 0 || !written)
        return Fail(error, "cannot write " + path);
    return true;
}

} // namespace qhost
