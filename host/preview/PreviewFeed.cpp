/*
 * InputFeed hands out one RGBA frame per Read, either rendered from a built-in scene or taken from
 * a clip, with position_ counting frames since the input last started; looping reopens the clip by
 * path instead of seeking. FrameTimer keeps kSlots pairs of GL timestamp queries in a ring: Begin
 * and End stamp the current pair, and each End then tries to read back the pair it will overwrite
 * next, so results lag a few frames behind.
 */
#include "host/preview/PreviewFeed.h"

#include <GL/glew.h>

#include <filesystem>

namespace qhost {

// With a reader the feed starts on the clip; without one the path is only kept, for Next to open
// later.
InputFeed::InputFeed(Scene scene, std::string clipPath, std::unique_ptr<ClipReader> reader)
    : scene_(scene), clipPath_(std::move(clipPath))
{
    if (reader)
        UseClip(clipPath_, std::move(reader));
}

std::string InputFeed::Name() const
{
    if (usingClip_)
        return std::filesystem::u8path(clipPath_).filename().u8string();
    return scene_ == Scene::Figure ? "figure scene" : "disc scene";
}

// Going from the figure to the clip reopens the file each time; if that fails the feed stays on
// the figure, and the next call tries again.
void InputFeed::Next()
{
    if (!usingClip_ && scene_ == Scene::Disc) {
        scene_ = Scene::Figure;
    } else if (!usingClip_ && !clipPath_.empty()) {
        usingClip_ = Rewind(nullptr);
    } else {
        usingClip_ = false;
        scene_ = Scene::Disc;
    }
    position_ = 0;
}

// `reader` must not be null; a rate of zero or less falls back to the scene rate of 60.
void InputFeed::UseClip(const std::string& path, std::unique_ptr<ClipReader> reader)
{
    clipPath_ = path;
    fps_ = reader->Fps() > 0.0 ? reader->Fps() : kPreviewSceneFps;
    clip_ = std::make_unique<ClipSource>(std::move(reader));
    usingClip_ = true;
    position_ = 0;
}

// A clip read needs a non-null `error` that is empty on entry, because an empty error after a
// failed read is taken to mean the clip has ended.
bool InputFeed::Read(int width, int height, bool loop, std::vector<uint8_t>& rgba, std::string* error)
{
    if (!usingClip_) {
        RenderScene(scene_, position_++, width, height, rgba);
        return true;
    }
    if (clip_->Next(position_, width, height, rgba, error)) {
        ++position_;
        return true;
    }
    // Example: at the end of a 100-frame clip, Next fails at position 100 with no error; when
    // looping, Rewind reopens the file and frame 0 is read, leaving position_ at 1.
    if (!error->empty() || !loop || !Rewind(error))
        return false;
    if (!clip_->Next(position_, width, height, rgba, error))
        return false;
    ++position_;
    return true;
}

// On failure clip_ and position_ are left as they were.
bool InputFeed::Rewind(std::string* error)
{
    std::string why;
    auto reader = OpenClip(clipPath_, &why);
    if (!reader) {
        if (error)
            *error = why;
        return false;
    }
    clip_ = std::make_unique<ClipSource>(std::move(reader));
    position_ = 0;
    return true;
}

FrameTimer::FrameTimer()
{
    glGenQueries(kSlots * 2, queries_);
    // A query name is an object only once used; using them now keeps
    // them out of the count of what the plug-in leaves behind.
    for (GLuint query : queries_)
        glQueryCounter(query, GL_TIMESTAMP);
}

FrameTimer::~FrameTimer()
{
    glDeleteQueries(kSlots * 2, queries_);
}

// Each call must be followed by End before the next Begin, or the start stamp of this slot is
// overwritten.
void FrameTimer::Begin()
{
    glQueryCounter(queries_[slot_ * 2], GL_TIMESTAMP);
}

void FrameTimer::End()
{
    glQueryCounter(queries_[slot_ * 2 + 1], GL_TIMESTAMP);
    issued_[slot_] = true;
    slot_ = (slot_ + 1) % kSlots;
    Collect();
}

// Only the end stamp's availability is checked, since it was issued after the begin stamp; while
// it is pending the slot stays issued and lastMs_ keeps its old value, which is -1 until the first
// readout.
void FrameTimer::Collect()
{
    // The oldest slot is the one written next.
    if (!issued_[slot_])
        return;
    GLint available = 0;
    glGetQueryObjectiv(queries_[slot_ * 2 + 1], GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available)
        return;
    GLuint64 begin = 0, end = 0;
    glGetQueryObjectui64v(queries_[slot_ * 2], GL_QUERY_RESULT, &begin);
    glGetQueryObjectui64v(queries_[slot_ * 2 + 1], GL_QUERY_RESULT, &end);
    // Timestamps are in nanoseconds, so a gap of 2,500,000 gives 2.5 ms.
    lastMs_ = double(end - begin) * 1e-6;
    issued_[slot_] = false;
}

} // namespace qhost
