#include "ffgl/ContextIdentity.h"

#include "platform/Platform.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace ffglex {

namespace {

constexpr int kTokenBytes = 16;

struct Identity {
    void* handle = nullptr;
    bool live = true;
    GLuint token = 0;
    unsigned char content[kTokenBytes] = {};
};

// Identities live until the library unloads: a key stays a valid address for
// as long as anything may compare it, and there is one per context the
// process met. Made at load, before any call, so that it is destroyed after
// every list that a call made (and whose clean-up may still compare keys).
struct Identities {
    std::mutex mutex;
    std::vector<std::unique_ptr<Identity>> all;
};

Identities g_identities;

Identities& State() { return g_identities; }

// The live identity of a handle, made when the handle is new. The caller
// holds the lock.
Identity* LiveIdentity(Identities& s, void* handle)
{
    for (auto& id : s.all)
        if (id->live && id->handle == handle)
            return id.get();
    s.all.push_back(std::make_unique<Identity>());
    s.all.back()->handle = handle;
    return s.all.back().get();
}

// Content no other token and no host buffer holds by chance.
void MakeContent(Identity& id)
{
    static unsigned counter = 0;
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    const unsigned long long words[2] = {now ^ reinterpret_cast<unsigned long long>(&id),
                                         (static_cast<unsigned long long>(++counter) << 32) ^ 0x51D0C0DEull};
    std::memcpy(id.content, words, kTokenBytes);
}

// The buffer is bound to the copy targets, which nothing of ours or of a
// frame relies on, and the host's bindings there are put back.
class CopyBufferScope {
public:
    explicit CopyBufferScope(GLenum target) : m_target(target)
    {
        glGetIntegerv(target == GL_COPY_READ_BUFFER ? GL_COPY_READ_BUFFER_BINDING : GL_COPY_WRITE_BUFFER_BINDING,
                      &m_host);
    }
    ~CopyBufferScope() { glBindBuffer(m_target, static_cast<GLuint>(m_host)); }
    CopyBufferScope(const CopyBufferScope&) = delete;
    CopyBufferScope& operator=(const CopyBufferScope&) = delete;

private:
    GLenum m_target;
    GLint m_host = 0;
};

bool TokenHeld(const Identity& id)
{
    if (id.token == 0 || !glIsBuffer(id.token))
        return false;
    CopyBufferScope scope(GL_COPY_READ_BUFFER);
    glBindBuffer(GL_COPY_READ_BUFFER, id.token);
    GLint64 size = 0;
    GLint mapped = GL_FALSE;
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_MAPPED, &mapped);
    if (size != kTokenBytes || mapped != GL_FALSE)
        return false;
    unsigned char held[kTokenBytes] = {};
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, kTokenBytes, held);
    return std::memcmp(held, id.content, kTokenBytes) == 0;
}

void MakeToken(Identity& id)
{
    MakeContent(id);
    glGenBuffers(1, &id.token);
    CopyBufferScope scope(GL_COPY_WRITE_BUFFER);
    glBindBuffer(GL_COPY_WRITE_BUFFER, id.token);
    glBufferData(GL_COPY_WRITE_BUFFER, kTokenBytes, id.content, GL_STATIC_DRAW);
}

}  // namespace

ContextKey CurrentContextKey()
{
    void* const handle = platform::CurrentGLContext();
    if (!handle)
        return nullptr;
    Identities& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return LiveIdentity(s, handle);
}

// A context is current on one thread at a time, so only this thread touches
// the identity of the current handle; the lock guards the list.
ContextKey ConfirmCurrentContext()
{
    void* const handle = platform::CurrentGLContext();
    if (!handle)
        return nullptr;
    Identities& s = State();
    Identity* id = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        id = LiveIdentity(s, handle);
    }
    if (id->token != 0 && !TokenHeld(*id)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        id->live = false;
        id = LiveIdentity(s, handle);
    }
    if (id->token == 0)
        MakeToken(*id);
    return id;
}

bool ContextKeyLive(ContextKey key)
{
    if (!key)
        return false;
    Identities& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<const Identity*>(key)->live;
}

void DropContextToken()
{
    void* const handle = platform::CurrentGLContext();
    if (!handle)
        return;
    Identities& s = State();
    Identity* id = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        id = LiveIdentity(s, handle);
    }
    if (id->token != 0 && TokenHeld(*id))
        glDeleteBuffers(1, &id->token);
    id->token = 0;
}

}  // namespace ffglex
