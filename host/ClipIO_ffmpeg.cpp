// Video files in and out through FFmpeg's libraries; PNG frames go to
// ClipIO_png.cpp.
#include "host/ClipIO.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace qhost {

namespace fs = std::filesystem;

namespace {

// FFmpeg would print its own lines on stderr; the host prints one line per
// fault, so the library's last complaint is kept and added to that line.
std::mutex g_logMutex;
// Holds the text of the latest error-level library message, guarded by g_logMutex. QuietLibraries
// clears it whenever a reader or writer opens, so Describe appends only messages logged since
// then.
std::string g_lastLibraryError;

// Installed as FFmpeg's log callback in place of its default printing. Messages less severe than
// errors (higher level numbers) are dropped.
void KeepLibraryError(void*, int level, const char* format, va_list args)
{
    if (level > AV_LOG_ERROR)
        return;
    char text[512];
    // vsnprintf truncates anything past 511 characters and always terminates the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    // Library messages end in a newline. Trimming it lets the text sit inside parentheses on the
    // host's single line.
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lastLibraryError = line;
}

void QuietLibraries()
{
    static std::once_flag once;
    // call_once installs the callback once per process, even if clips open on several threads. The
    // clear below runs on every call.
    std::call_once(once, [] { av_log_set_callback(&KeepLibraryError); });
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lastLibraryError.clear();
}

// Turns a negative AVERROR code into text and appends the last library complaint in parentheses,
// unless it is the same text.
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

// Returns false so that callers can write "return Fail(...)". A null error pointer just drops the
// text.
bool Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Each wrapper frees its FFmpeg object on destruction. An early return from Open therefore leaks
// nothing. Frame and Packet allocate as soon as they are constructed.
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

// Only frames tagged BT.709 get the 709 matrix. Anything else, including untagged video, gets
// swscale's default matrix.
int SwsMatrix(AVColorSpace space)
{
    return space == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
}

// ---- Video in --------------------------------------------------------------

class VideoReader : public ClipReader {
public:
    // The steps must run in this order: open the container, probe its streams, pick the best video
    // stream, choose a decoder, copy the stream parameters, then open the decoder. Any failure
    // returns false with one line in *error.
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
        // A negative result means the file has no video stream. Otherwise it is the index that
        // Next and CountFrames filter packets by.
        stream_ = av_find_best_stream(format_.p, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0)
            return Fail(error, "no video in clip " + path);
        AVStream* st = format_.p->streams[stream_];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        // VP9 keeps alpha in a side stream that only libvpx's decoder reads.
        const AVDictionaryEntry* alpha = av_dict_get(st->metadata, "alpha_mode", nullptr, 0);
        // The libvpx decoder is taken only when the stream is tagged alpha_mode "1" and that
        // decoder is available. Otherwise the built-in decoder found above is used.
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
        // For example, 30000/1001 gives 29.97. An unknown rate such as 0/0 leaves fps_ at 0.
        const AVRational rate = av_guess_frame_rate(format_.p, st, nullptr);
        fps_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        return true;
    }

    // Reads every packet once, so that a truncated file fails now and the
    // frame count is known for ramps and progress.
    bool CountFrames(std::string* error)
    {
        // Reads the demuxer to its end, so this reader cannot decode afterwards. OpenClip
        // therefore plays from a freshly opened reader.
        Packet packet;
        int packets = 0;
        for (;;) {
            const int rc = av_read_frame(format_.p, packet.p);
            if (rc == AVERROR_EOF)
                break;
            if (rc < 0)
                return Fail(error, "cannot read clip " + path_ + ": " + Describe(rc));
            // The comparison adds 1 or 0, so only packets of the chosen video stream are counted.
            packets += packet.p->stream_index == stream_;
            av_packet_unref(packet.p);
        }
        // nb_frames is 0 when the container declares no count, so the truncation test fires only
        // on a declared count. For example, 240 packets read against 250 declared gives "240 of
        // 250 frames".
        const int64_t declared = format_.p->streams[stream_]->nb_frames;
        if (declared > packets)
            return Fail(error, "clip " + path_ + " is truncated: " + std::to_string(packets) + " of " +
                                   std::to_string(declared) + " frames");
        if (packets == 0)
            return Fail(error, "no frames in clip " + path_);
        // The frame count is the number of video packets, not the number of decoded frames.
        frames_ = packets;
        return true;
    }

    // Tries to take a decoded frame first and feeds one more packet only on EAGAIN. At end of file
    // a null packet flushes the decoder, and its buffered frames come out until it reports EOF.
    bool Next(Picture& out, std::string* error) override
    {
        Packet packet;
        for (;;) {
            int rc = avcodec_receive_frame(codec_.p, frame_.p);
            if (rc == 0)
                return Convert(out, error);
            if (rc == AVERROR_EOF)
                return false;
            if (rc != AVERROR(EAGAIN))
                return Fail(error, "cannot decode clip " + path_ + ": " + Describe(rc));
            if (drained_) // a decoder that says EAGAIN after the flush has nothing left
                return false;
            rc = av_read_frame(format_.p, packet.p);
            if (rc == AVERROR_EOF) {
                // Sending a null packet puts the decoder into drain mode; it accepts no more
                // packets after this.
                avcodec_send_packet(codec_.p, nullptr);
                drained_ = true;
                continue;
            }
            if (rc < 0)
                return Fail(error, "cannot read clip " + path_ + ": " + Describe(rc));
            // Packets from other streams, such as audio, are read and discarded.
            if (packet.p->stream_index == stream_) {
                rc = avcodec_send_packet(codec_.p, packet.p);
                if (rc < 0 && rc != AVERROR(EAGAIN)) {
                    av_packet_unref(packet.p);
                    return Fail(error, "cannot decode clip " + path_ + ": " + Describe(rc));
                }
            }
            av_packet_unref(packet.p);
        }
    }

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

private:
    bool Convert(Picture& out, std::string* error)
    {
        const AVFrame* f = frame_.p;
        const AVPixelFormat from = AVPixelFormat(f->format);
        // Converts at the same size to RGBA. The cached context is reused while the frame's size
        // and pixel format stay the same.
        scaler_.p = sws_getCachedContext(scaler_.p, f->width, f->height, from, f->width, f->height, AV_PIX_FMT_RGBA,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                         nullptr);
        if (!scaler_.p)
            return Fail(error, "cannot convert the pictures of " + path_);
        // Frames tagged JPEG range are full range (0–255); everything else is treated as limited
        // range.
        const int fullRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        // The source uses the frame's matrix and range, and the destination is full-range RGB.
        // Brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in 16.16 fixed
        // point.
        sws_setColorspaceDetails(scaler_.p, sws_getCoefficients(SwsMatrix(f->colorspace)), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        out.width = f->width;
        out.height = f->height;
        // Rows are packed with no padding. For example, 1920×1080 gives 1920·1080·4 = 8,294,400
        // bytes.
        out.rgba.assign(size_t(f->width) * size_t(f->height) * 4, 0);
        uint8_t* planes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {f->width * 4, 0, 0, 0};
        sws_scale(scaler_.p, f->data, f->linesize, 0, f->height, planes, strides);
        // Formats without alpha come out opaque.
        if (!(av_pix_fmt_desc_get(from)->flags & AV_PIX_FMT_FLAG_ALPHA)) {
            for (size_t i = 3; i < out.rgba.size(); i += 4)
                out.rgba[i] = 255;
        }
        // Unreferencing hands the buffers back so frame_ can receive the next decoded frame.
        av_frame_unref(frame_.p);
        return true;
    }

    std::string path_;
    FormatInput format_;
    Codec codec_;
    Frame frame_;
    Scaler scaler_;
    int stream_ = -1;
    // Set once the flush packet has been sent, so Next does not read past the end again.
    bool drained_ = false;
};

// ---- Video out -------------------------------------------------------------

struct FormatOutput {
    AVFormatContext* p = nullptr;
    ~FormatOutput()
    {
        // Closes the file opened by avio_open before freeing the context; avformat_free_context
        // does not close pb.
        if (p && p->pb)
            avio_closep(&p->pb);
        avformat_free_context(p);
    }
};

// Names an encoder, the pixel format it is fed, and whether that format carries alpha.
struct Encoding {
    const char* encoder;
    AVPixelFormat pixels;
    bool alpha;
};

class VideoWriter : public ClipWriter {
public:
    // An abandoned writer still gets its trailer written. Errors are dropped here because there is
    // nowhere to report them.
    ~VideoWriter() override { Finish(nullptr); }

    bool Open(const std::string& path, int width, int height, double fps, std::string* error)
    {
        path_ = path;
        width_ = width;
        height_ = height;
        QuietLibraries();
        const std::string ext = LowerExtension(path);
        // ".mov" and ".webm" keep alpha. Every other extension gets H.264 without alpha.
        encoding_ = ext == ".mov"    ? Encoding{"prores_ks", AV_PIX_FMT_YUVA444P10LE, true}
                    : ext == ".webm" ? Encoding{"libvpx-vp9", AV_PIX_FMT_YUVA420P, true}
                                     : Encoding{"libx264", AV_PIX_FMT_YUV420P, false};
        // 4:2:0 needs even sides; the picture is padded by its edge pixels.
        codedWidth_ = encoding_.pixels == AV_PIX_FMT_YUVA444P10LE ? width : (width + 1) & ~1;
        // With 4:2:0, 1919×1081 codes as 1920×1082. ProRes 4444 keeps odd sides as they are.
        codedHeight_ = encoding_.pixels == AV_PIX_FMT_YUVA444P10LE ? height : (height + 1) & ~1;

        // The container is chosen from the file name.
        int rc = avformat_alloc_output_context2(&format_.p, nullptr, nullptr, path.c_str());
        if (rc < 0 || !format_.p)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        const AVCodec* encoder = avcodec_find_encoder_by_name(encoding_.encoder);
        if (!encoder)
            return Fail(error, std::string("cannot write ") + path + ": no " + encoding_.encoder + " encoder");
        codec_.p = avcodec_alloc_context3(encoder);
        AVCodecContext* c = codec_.p;
        // For example, 30 fps becomes 30/1, giving a time base of 1/30, so a frame's pts is simply
        // its index.
        const AVRational rate = av_d2q(fps, 100000);
        c->width = codedWidth_;
        c->height = codedHeight_;
        c->pix_fmt = encoding_.pixels;
        c->time_base = av_inv_q(rate);
        c->framerate = rate;
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        // Containers such as MP4 want the codec headers stored once up front rather than in the
        // stream.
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
        // Only the VP9 stream is tagged alpha_mode "1", which is the tag the reader looks for
        // before choosing libvpx.
        if (encoding_.alpha && encoding_.pixels == AV_PIX_FMT_YUVA420P)
            av_dict_set(&st->metadata, "alpha_mode", "1", 0);
        stream_ = st;
        // The file is created here, so a path that cannot be written fails before anything
        // renders.
        rc = avio_open(&format_.p->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        rc = avformat_write_header(format_.p, nullptr);
        if (rc < 0)
            return Fail(error, "cannot write " + path + ": " + Describe(rc));
        // Set last. A writer whose Open failed refuses Write, and its Finish returns at once.
        open_ = true;
        return true;
    }

    bool Write(const Picture& picture, std::string* error) override
    {
        if (!open_)
            return Fail(error, "cannot write " + path_ + ": not open");
        // Frames arrive at the requested size. Padding repeats edge pixels up to the coded size
        // before conversion.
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
        // Converts full-range RGBA to limited-range BT.709 YUV, matching the tags set on the codec
        // and the frame.
        sws_setColorspaceDetails(scaler_.p, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                                 0, 0, 1 << 16, 1 << 16);
        const uint8_t* planes[4] = {padded.rgba.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {codedWidth_ * 4, 0, 0, 0};
        sws_scale(scaler_.p, planes, strides, 0, codedHeight_, frame.p->data, frame.p->linesize);
        // written_ counts frames, so in a 1/fps time base the third frame has pts 2.
        frame.p->pts = written_;
        frame.p->color_range = AVCOL_RANGE_MPEG;
        frame.p->colorspace = AVCOL_SPC_BT709;
        const int rc = avcodec_send_frame(codec_.p, frame.p);
        if (rc < 0)
            return Fail(error, "cannot encode " + path_ + ": " + Describe(rc));
        ++written_;
        // Draining after each frame moves packets to the file as the encoder produces them.
        return DrainPackets(error);
    }

    bool Finish(std::string* error) override
    {
        if (!open_)
            return true;
        // Cleared first, so a second Finish, including the one in the destructor, does nothing.
        open_ = false;
        // A null frame flushes the encoder, and the drain below collects the frames it was holding
        // back.
        avcodec_send_frame(codec_.p, nullptr);
        bool ok = DrainPackets(error);
        const int rc = av_write_trailer(format_.p);
        // The first failure is kept; a trailer error does not overwrite an earlier drain error.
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

private:
    // ProRes uses the 4444 profile. VP9 runs in constant-quality mode (CRF 20, bit rate 0) with
    // row threading. H.264 uses CRF 16 at the medium preset.
    void SetEncoderOptions(AVCodecContext* c)
    {
        if (encoding_.pixels == AV_PIX_FMT_YUVA444P10LE) {
            av_opt_set(c->priv_data, "profile", "4444", 0);
        } else if (encoding_.pixels == AV_PIX_FMT_YUVA420P) {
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

    // Repeats the last column and row. For a 1919-wide picture coded at 1920, x = 1919 copies from
    // source column 1918.
    Picture PadToCodedSize(const Picture& p) const
    {
        if (p.width == codedWidth_ && p.height == codedHeight_)
            return p;
        Picture out{codedWidth_, codedHeight_, std::vector<uint8_t>(size_t(codedWidth_) * size_t(codedHeight_) * 4)};
        for (int y = 0; y < codedHeight_; ++y) {
            for (int x = 0; x < codedWidth_; ++x) {
                const int sx = std::min(x, p.width - 1), sy = std::min(y, p.height - 1);
                std::copy_n(&p.rgba[(size_t(sy) * size_t(p.width) + size_t(sx)) * 4], 4,
                            &out.rgba[(size_t(y) * size_t(codedWidth_) + size_t(x)) * 4]);
            }
        }
        return out;
    }

    // Collects every packet the encoder has ready. EAGAIN means it needs more input, and EOF comes
    // after the flush. Timestamps are rescaled because the muxer may pick a different stream time
    // base at write_header.
    bool DrainPackets(std::string* error)
    {
        Packet packet;
        for (;;) {
            int rc = avcodec_receive_packet(codec_.p, packet.p);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return Fail(error, "cannot encode " + path_ + ": " + Describe(rc));
            av_packet_rescale_ts(packet.p, codec_.p->time_base, stream_->time_base);
            packet.p->stream_index = stream_->index;
            rc = av_interleaved_write_frame(format_.p, packet.p);
            if (rc < 0)
                return Fail(error, "cannot write " + path_ + ": " + Describe(rc));
        }
    }

    std::string path_;
    int width_ = 0, height_ = 0, codedWidth_ = 0, codedHeight_ = 0;
    Encoding encoding_{};
    FormatOutput format_;
    Codec codec_;
    Scaler scaler_;
    AVStream* stream_ = nullptr;
    // Frames accepted by the encoder. This is used as pts, and when it is zero Finish deletes the
    // empty file.
    int written_ = 0;
    bool open_ = false;
};

} // namespace

bool ClipsSupported()
{
    // This build reads and writes video files.
    return true;
}

std::unique_ptr<ClipReader> OpenClip(const std::string& path, std::string* error)
{
    // PNG folders, patterns and ".png" names go to the PNG reader before any file check, so a
    // missing one is reported as missing.
    if (IsPngClipPath(path))
        return OpenPngClip(path, error);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        Fail(error, "no such clip: " + path);
        return nullptr;
    }

    // The clip is opened up to three times. The first pass counts frames to the end of file, the
    // second decodes the first frame, and the third plays from the start, because each demuxer
    // only moves forward.
    auto reader = std::make_unique<VideoReader>();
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
        // why stays empty when Next reached the end without a fault, so that case gets its own
        // message.
        Fail(error, why.empty() ? "no decodable frame in clip " + path : why);
        return nullptr;
    }
    auto playing = std::make_unique<VideoReader>();
    if (!playing->Open(path, error))
        return nullptr;
    // Width and height come from the first decoded frame, not from the container's declared size.
    playing->SetSize(first.width, first.height);
    // An image file FFmpeg reads (JPEG, ...) is one still frame.
    playing->SetFrames(reader->FrameCount(), reader->FrameCount() == 1);
    return playing;
}

std::unique_ptr<ClipWriter> CreateClipWriter(const std::string& path, int width, int height, double fps,
                                             std::string* error)
{
    // A failed Open returns null. Destroying the writer then frees whatever was set up, and its
    // Finish does nothing.
    auto writer = std::make_unique<VideoWriter>();
    if (!writer->Open(path, width, height, fps, error))
        return nullptr;
    return writer;
}

} // namespace qhost
