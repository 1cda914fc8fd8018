// What a load of the shipped library does once: the GL entry points at the
// first instantiation, the query instance at the first question. Each case
// loads a copy of the library under a name of its own, so that it really is
// the first load in the process whatever ran before it.
#include "host/core/Frames.h"
#include "host/core/Instance.h"
#include "host/core/Plugin.h"

#include "host_test_support.h"

#include <GL/glew.h>
#include <dlfcn.h>
#include <malloc.h>

#include <fstream>

namespace {

std::string FreshCopy(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name + ".so";
    std::filesystem::copy_file(QIVI_PLUGIN_PATH, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

bool Mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

using PendingErrorTest = hosttest::WithGLContext;

// Each raise is a call that changes nothing but the error flag.
void RaiseHostError(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: glActiveTexture(0); break;
    case GL_INVALID_VALUE: glScissor(0, 0, -1, -1); break;
    case GL_INVALID_OPERATION: {
        GLuint volume = 0;
        glGenTextures(1, &volume);
        glBindTexture(GL_TEXTURE_3D, volume);
        glBindTexture(GL_TEXTURE_3D, 0);
        glBindTexture(GL_TEXTURE_2D, volume); // a 3D texture cannot bind as 2D
        glDeleteTextures(1, &volume);
        break;
    }
    case GL_INVALID_FRAMEBUFFER_OPERATION: {
        GLuint empty = 0;
        glGenFramebuffers(1, &empty);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, empty);
        glClear(GL_COLOR_BUFFER_BIT); // nothing attached
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &empty);
        break;
    }
    default: break;
    }
}

// The first instantiation of a load loads the GL entry points, whose probing
// raises errors of its own in a core context. The host's pending error is the
// host's to read: it is still there afterwards, and nothing else is.
TEST_F(PendingErrorTest, TheFirstInstantiationOfALoadLeavesTheHostsErrorAsItWas)
{
    const std::string dir = hosttest::TestFolder("plugin_load_test");
    const GLenum cases[] = {GL_NO_ERROR, GL_INVALID_ENUM, GL_INVALID_VALUE, GL_INVALID_OPERATION,
                            GL_INVALID_FRAMEBUFFER_OPERATION};
    for (GLenum pending : cases) {
        SCOPED_TRACE("pending error 0x" + std::to_string(pending));
        std::string error;
        auto plugin = qhost::Plugin::Load(FreshCopy(dir, "first_load_" + std::to_string(pending)), &error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->Initialise());
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        RaiseHostError(pending);
        FFGLViewportStruct viewport{0, 0, 64, 36};
        const FFMixed made = plugin->Call(FF_INSTANTIATE_GL, qhost::MixedPointer(&viewport));
        ASSERT_FALSE(qhost::IsFailPointer(made.PointerValue));
        EXPECT_EQ(glGetError(), pending);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        plugin->Call(FF_DEINSTANTIATE_GL, qhost::MixedUInt(0), made.PointerValue);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// A host may unload without FF_DEINITIALISE; the query instance that the
// first question built goes with the library all the same. Under the
// sanitizers LeakSanitizer reports what stays; elsewhere the heap must not
// grow by a query instance (about 140 KB) per load.
TEST(QueryInstance, IsFreedWhenTheLibraryUnloadsWithoutDeinitialise)
{
    const std::string path = FreshCopy(hosttest::TestFolder("plugin_load_test"), "unloaded");
    auto cycle = [&] {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto plugMain = reinterpret_cast<FF_Main_FuncPtr>(dlsym(library, "plugMain"));
        ASSERT_NE(plugMain, nullptr);
        EXPECT_EQ(qhost::LowBits(plugMain(FF_INITIALISE_V2, qhost::MixedUInt(0), nullptr)), FF_SUCCESS);
        EXPECT_GT(qhost::LowBits(plugMain(FF_GET_NUM_PARAMETERS, qhost::MixedUInt(0), nullptr)), 0u);
        dlclose(library);
        // Otherwise the next load would find the same query instance.
        EXPECT_FALSE(Mapped(path)) << "the library stays loaded after dlclose";
    };
    cycle();
    const size_t before = mallinfo2().uordblks;
    constexpr int kLoads = 20;
    for (int i = 0; i < kLoads; ++i)
        cycle();
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + kLoads * 20 * 1024) << (after - before) / kLoads << " bytes kept per load";
}

}  // namespace
