/*
 * Records a fixed set of GL state into a GLStateSnapshot, writes the differences between two
 * snapshots as one line per changed item, counts GL objects still alive, and turns error codes and
 * enum values into names. CaptureGLState fills the object bindings, then the per-unit texture and
 * sampler bindings, then blend, depth, mask, alignment and capability state; before host GL is
 * loaded, it returns a default-constructed snapshot. The two name tables decide both what is
 * queried and what is printed, and they are indexed in step with the snapshot's arrays.
 * CountLiveGLObjects scans every object name from 1 up to a high-water mark that all threads
 * share.
 */
#include "host/core/GLState.h"

#include "host/core/GLContext.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>

namespace qhost {

namespace {

// A GL enum paired with the text printed for it.
struct NamedEnum {
    GLenum value;
    const char* name;
};

// The texture targets a plug-in may leave bound, with their binding queries.
const NamedEnum kTextureBindingQueries[kCheckedTextureTargets] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_BINDING_1D"},
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_BINDING_2D"},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_BINDING_3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_BINDING_1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_BINDING_2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_BINDING_RECTANGLE"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_BINDING_CUBE_MAP"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_BINDING_CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BINDING_BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_BINDING_2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY"},
};

// Index i here matches s.capabilities[i]; each entry is compared and printed as enabled or
// disabled.
const NamedEnum kCapabilities[kCheckedCapabilities] = {
    {GL_BLEND, "GL_BLEND"},
    {GL_CULL_FACE, "GL_CULL_FACE"},
    {GL_DEPTH_TEST, "GL_DEPTH_TEST"},
    {GL_SCISSOR_TEST, "GL_SCISSOR_TEST"},
    {GL_STENCIL_TEST, "GL_STENCIL_TEST"},
    {GL_FRAMEBUFFER_SRGB, "GL_FRAMEBUFFER_SRGB"},
    {GL_RASTERIZER_DISCARD, "GL_RASTERIZER_DISCARD"},
    {GL_POLYGON_OFFSET_FILL, "GL_POLYGON_OFFSET_FILL"},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, "GL_SAMPLE_ALPHA_TO_COVERAGE"},
    {GL_PRIMITIVE_RESTART, "GL_PRIMITIVE_RESTART"},
    {GL_PROGRAM_POINT_SIZE, "GL_PROGRAM_POINT_SIZE"},
    {GL_DITHER, "GL_DITHER"},
    {GL_MULTISAMPLE, "GL_MULTISAMPLE"},
};

// Values that show up in enum-typed state; anything else prints as hex.
const NamedEnum kEnumNames[] = {
    {GL_ZERO, "GL_ZERO"}, {GL_ONE, "GL_ONE"},
    {GL_SRC_COLOR, "GL_SRC_COLOR"}, {GL_ONE_MINUS_SRC_COLOR, "GL_ONE_MINUS_SRC_COLOR"},
    {GL_SRC_ALPHA, "GL_SRC_ALPHA"}, {GL_ONE_MINUS_SRC_ALPHA, "GL_ONE_MINUS_SRC_ALPHA"},
    {GL_DST_ALPHA, "GL_DST_ALPHA"}, {GL_ONE_MINUS_DST_ALPHA, "GL_ONE_MINUS_DST_ALPHA"},
    {GL_DST_COLOR, "GL_DST_COLOR"}, {GL_ONE_MINUS_DST_COLOR, "GL_ONE_MINUS_DST_COLOR"},
    {GL_SRC_ALPHA_SATURATE, "GL_SRC_ALPHA_SATURATE"},
    {GL_CONSTANT_COLOR, "GL_CONSTANT_COLOR"}, {GL_ONE_MINUS_CONSTANT_COLOR, "GL_ONE_MINUS_CONSTANT_COLOR"},
    {GL_CONSTANT_ALPHA, "GL_CONSTANT_ALPHA"}, {GL_ONE_MINUS_CONSTANT_ALPHA, "GL_ONE_MINUS_CONSTANT_ALPHA"},
    {GL_FUNC_ADD, "GL_FUNC_ADD"}, {GL_FUNC_SUBTRACT, "GL_FUNC_SUBTRACT"},
    {GL_FUNC_REVERSE_SUBTRACT, "GL_FUNC_REVERSE_SUBTRACT"}, {GL_MIN, "GL_MIN"}, {GL_MAX, "GL_MAX"},
    {GL_NEVER, "GL_NEVER"}, {GL_LESS, "GL_LESS"}, {GL_EQUAL, "GL_EQUAL"}, {GL_LEQUAL, "GL_LEQUAL"},
    {GL_GREATER, "GL_GREATER"}, {GL_NOTEQUAL, "GL_NOTEQUAL"}, {GL_GEQUAL, "GL_GEQUAL"},
    {GL_ALWAYS, "GL_ALWAYS"},
    {GL_POINT, "GL_POINT"}, {GL_LINE, "GL_LINE"}, {GL_FILL, "GL_FILL"},
    {GL_CW, "GL_CW"}, {GL_CCW, "GL_CCW"},
};

// Returns 0 when the query writes nothing, because value starts at 0.
int GetInt(GLenum query)
{
    GLint value = 0;
    glGetIntegerv(query, &value);
    return value;
}

// s.activeTexture must already be captured: the loop makes each checked unit active in turn, and
// the last line restores the saved unit. Units at or above the smaller of kCheckedTextureUnits and
// the driver's combined limit are not queried and keep their initial values.
void CaptureTextureUnits(GLStateSnapshot& s)
{
    const int units = std::min(kCheckedTextureUnits, GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS));
    for (int unit = 0; unit < units; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        for (int t = 0; t < kCheckedTextureTargets; ++t)
            s.textureBindings[unit][t] = GetInt(kTextureBindingQueries[t].value);
        s.samplerBindings[unit] = GetInt(GL_SAMPLER_BINDING);
    }
    glActiveTexture(GLenum(s.activeTexture));
}

void CaptureBindings(GLStateSnapshot& s)
{
    s.program = GetInt(GL_CURRENT_PROGRAM);
    s.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    s.drawIndirectBuffer = GetInt(GL_DRAW_INDIRECT_BUFFER_BINDING);
    s.pixelPackBuffer = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
    s.pixelUnpackBuffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    s.transformFeedbackBuffer = GetInt(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);
    s.elementArrayBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    s.uniformBuffer = GetInt(GL_UNIFORM_BUFFER_BINDING);
    s.copyReadBuffer = GetInt(GL_COPY_READ_BUFFER_BINDING);
    s.copyWriteBuffer = GetInt(GL_COPY_WRITE_BUFFER_BINDING);
    s.vertexArray = GetInt(GL_VERTEX_ARRAY_BINDING);
    s.renderbuffer = GetInt(GL_RENDERBUFFER_BINDING);
    s.drawFramebuffer = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFramebuffer = GetInt(GL_READ_FRAMEBUFFER_BINDING);
}

void CaptureFixedFunction(GLStateSnapshot& s)
{
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    // Some drivers answer GL_POLYGON_MODE with one value in core profiles.
    GLint mode[4] = {GL_FILL, GL_FILL, GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    // Only the front and back entries are kept; when a driver writes a single value, the second
    // keeps its prefilled GL_FILL.
    s.polygonMode[0] = mode[0];
    s.polygonMode[1] = mode[1];
    s.frontFace = GetInt(GL_FRONT_FACE);
    s.blendEquationRgb = GetInt(GL_BLEND_EQUATION_RGB);
    s.blendEquationAlpha = GetInt(GL_BLEND_EQUATION_ALPHA);
    s.blendSrcRgb = GetInt(GL_BLEND_SRC_RGB);
    s.blendDstRgb = GetInt(GL_BLEND_DST_RGB);
    s.blendSrcAlpha = GetInt(GL_BLEND_SRC_ALPHA);
    s.blendDstAlpha = GetInt(GL_BLEND_DST_ALPHA);
    // Boolean state is read as GLboolean and widened to int so that it goes through the same int
    // comparison as everything else.
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    s.depthWriteMask = depthMask;
    s.depthFunc = GetInt(GL_DEPTH_FUNC);
    GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    for (int i = 0; i < 4; ++i)
        s.colorWriteMask[i] = colorMask[i];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
    s.unpackAlignment = GetInt(GL_UNPACK_ALIGNMENT);
    s.packAlignment = GetInt(GL_PACK_ALIGNMENT);
    // glIsEnabled yields GL_TRUE or GL_FALSE, stored as 1 or 0 for the Switch format.
    for (int i = 0; i < kCheckedCapabilities; ++i)
        s.capabilities[i] = glIsEnabled(kCapabilities[i].value);
}

// Chooses how a value is printed: as a number, an enum name, true/false, enabled/disabled, or a
// texture unit.
enum class Format { Number, Enum, Bool, Switch, Unit };

std::string FormatValue(Format format, int value)
{
    switch (format) {
    case Format::Enum:
        return GLEnumName(value);
    case Format::Bool:
        return value ? "true" : "false";
    case Format::Switch:
        return value ? "enabled" : "disabled";
    case Format::Unit:
        // The unit is stored as its GLenum, so GL_TEXTURE0 + 2 prints as GL_TEXTURE2.
        return "GL_TEXTURE" + std::to_string(value - GL_TEXTURE0);
    case Format::Number:
        break;
    }
    return std::to_string(value);
}

// Comma-joined without spaces, so a viewport prints as 0,0,640,480.
std::string FormatValues(Format format, const int* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += FormatValue(format, values[i]);
    }
    return text;
}

class DifferenceWriter {
public:
    // Writes nothing when all count values match; otherwise it writes one line, such as "GL_BLEND
    // changed from disabled to enabled", with the whole array on each side.
    void Compare(const std::string& name, Format format, const int* a, const int* b, int count = 1)
    {
        if (std::equal(a, a + count, b))
            return;
        out_ << name << " changed from " << FormatValues(format, a, count) << " to "
             << FormatValues(format, b, count) << '\n';
    }

    // Floats are compared exactly, so any change to the clear colour is reported, and they print
    // in the stream's default format.
    void CompareColor(const std::string& name, const float* a, const float* b)
    {
        if (std::equal(a, a + 4, b))
            return;
        out_ << name << " changed from " << a[0] << ',' << a[1] << ',' << a[2] << ',' << a[3] << " to "
             << b[0] << ',' << b[1] << ',' << b[2] << ',' << b[3] << '\n';
    }

    std::string Text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

} // namespace

GLStateSnapshot CaptureGLState()
{
    GLStateSnapshot s;
    if (!HostGLLoaded())
        return s;
    // Captured before CaptureTextureUnits, which switches units and relies on this value to
    // restore the original one.
    s.activeTexture = GetInt(GL_ACTIVE_TEXTURE);
    CaptureBindings(s);
    CaptureTextureUnits(s);
    CaptureFixedFunction(s);
    return s;
}

// Compares a to b in a fixed order and returns the lines joined; an empty string means no checked
// state differs.
std::string DescribeDifferences(const GLStateSnapshot& a, const GLStateSnapshot& b)
{
    DifferenceWriter w;
    w.Compare("GL_CURRENT_PROGRAM", Format::Number, &a.program, &b.program);
    w.Compare("GL_ACTIVE_TEXTURE", Format::Unit, &a.activeTexture, &b.activeTexture);
    for (int unit = 0; unit < kCheckedTextureUnits; ++unit) {
        // Per-unit lines carry the unit number, for example "GL_TEXTURE_BINDING_2D (unit 1)
        // changed from 5 to 0".
        const std::string onUnit = " (unit " + std::to_string(unit) + ")";
        for (int t = 0; t < kCheckedTextureTargets; ++t)
            w.Compare(kTextureBindingQueries[t].name + onUnit, Format::Number, &a.textureBindings[unit][t],
                      &b.textureBindings[unit][t]);
        w.Compare("GL_SAMPLER_BINDING" + onUnit, Format::Number, &a.samplerBindings[unit], &b.samplerBindings[unit]);
    }
    w.Compare("GL_ARRAY_BUFFER_BINDING", Format::Number, &a.arrayBuffer, &b.arrayBuffer);
    w.Compare("GL_DRAW_INDIRECT_BUFFER_BINDING", Format::Number, &a.drawIndirectBuffer, &b.drawIndirectBuffer);
    w.Compare("GL_PIXEL_PACK_BUFFER_BINDING", Format::Number, &a.pixelPackBuffer, &b.pixelPackBuffer);
    w.Compare("GL_PIXEL_UNPACK_BUFFER_BINDING", Format::Number, &a.pixelUnpackBuffer, &b.pixelUnpackBuffer);
    w.Compare("GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", Format::Number, &a.transformFeedbackBuffer,
              &b.transformFeedbackBuffer);
    w.Compare("GL_ELEMENT_ARRAY_BUFFER_BINDING", Format::Number, &a.elementArrayBuffer, &b.elementArrayBuffer);
    w.Compare("GL_UNIFORM_BUFFER_BINDING", Format::Number, &a.uniformBuffer, &b.uniformBuffer);
    w.Compare("GL_COPY_READ_BUFFER_BINDING", Format::Number, &a.copyReadBuffer, &b.copyReadBuffer);
    w.Compare("GL_COPY_WRITE_BUFFER_BINDING", Format::Number, &a.copyWriteBuffer, &b.copyWriteBuffer);
    w.Compare("GL_VERTEX_ARRAY_BINDING", Format::Number, &a.vertexArray, &b.vertexArray);
    w.Compare("GL_RENDERBUFFER_BINDING", Format::Number, &a.renderbuffer, &b.renderbuffer);
    w.Compare("GL_DRAW_FRAMEBUFFER_BINDING", Format::Number, &a.drawFramebuffer, &b.drawFramebuffer);
    w.Compare("GL_READ_FRAMEBUFFER_BINDING", Format::Number, &a.readFramebuffer, &b.readFramebuffer);
    w.Compare("GL_VIEWPORT", Format::Number, a.viewport, b.viewport, 4);
    w.Compare("GL_SCISSOR_BOX", Format::Number, a.scissorBox, b.scissorBox, 4);
    w.Compare("GL_POLYGON_MODE", Format::Enum, a.polygonMode, b.polygonMode, 2);
    w.Compare("GL_FRONT_FACE", Format::Enum, &a.frontFace, &b.frontFace);
    w.Compare("GL_BLEND_EQUATION_RGB", Format::Enum, &a.blendEquationRgb, &b.blendEquationRgb);
    w.Compare("GL_BLEND_EQUATION_ALPHA", Format::Enum, &a.blendEquationAlpha, &b.blendEquationAlpha);
    w.Compare("GL_BLEND_SRC_RGB", Format::Enum, &a.blendSrcRgb, &b.blendSrcRgb);
    w.Compare("GL_BLEND_DST_RGB", Format::Enum, &a.blendDstRgb, &b.blendDstRgb);
    w.Compare("GL_BLEND_SRC_ALPHA", Format::Enum, &a.blendSrcAlpha, &b.blendSrcAlpha);
    w.Compare("GL_BLEND_DST_ALPHA", Format::Enum, &a.blendDstAlpha, &b.blendDstAlpha);
    w.Compare("GL_DEPTH_WRITEMASK", Format::Bool, &a.depthWriteMask, &b.depthWriteMask);
    w.Compare("GL_DEPTH_FUNC", Format::Enum, &a.depthFunc, &b.depthFunc);
    w.Compare("GL_COLOR_WRITEMASK", Format::Bool, a.colorWriteMask, b.colorWriteMask, 4);
    w.CompareColor("GL_COLOR_CLEAR_VALUE", a.clearColor, b.clearColor);
    w.Compare("GL_UNPACK_ALIGNMENT", Format::Number, &a.unpackAlignment, &b.unpackAlignment);
    w.Compare("GL_PACK_ALIGNMENT", Format::Number, &a.packAlignment, &b.packAlignment);
    for (int i = 0; i < kCheckedCapabilities; ++i)
        w.Compare(kCapabilities[i].name, Format::Switch, &a.capabilities[i], &b.capabilities[i]);
    return w.Text();
}

namespace {

// The highest name the context has handed out so far: drivers that never
// reuse names (Mesa) climb past any fixed window in long runs, so one object
// of each kind is made and dropped to see where the names stand. Kept as a
// high-water mark, for drivers that hand out the lowest free name.
GLuint HighestNameSoFar()
{
    // Shared by the threads of a host that renders in several contexts.
    static std::atomic<GLuint> highestSeen{4096};
    // Starts from the shared mark, which never falls below its initial 4096, so names up to that
    // value are always scanned.
    GLuint highest = highestSeen.load();
    // One generated name for each counted kind except programs and shaders, whose names come from
    // the two create calls below.
    GLuint probe[7] = {};
    glGenTextures(1, &probe[0]);
    glGenFramebuffers(1, &probe[1]);
    glGenRenderbuffers(1, &probe[2]);
    glGenBuffers(1, &probe[3]);
    glGenVertexArrays(1, &probe[4]);
    glGenQueries(1, &probe[5]);
    glGenSamplers(1, &probe[6]);
    const GLuint program = glCreateProgram();
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    for (GLuint name : probe)
        highest = std::max(highest, name);
    highest = std::max({highest, program, shader});
    // The probes are deleted before the scan, so CountLiveGLObjects does not count them.
    glDeleteTextures(1, &probe[0]);
    glDeleteFramebuffers(1, &probe[1]);
    glDeleteRenderbuffers(1, &probe[2]);
    glDeleteBuffers(1, &probe[3]);
    glDeleteVertexArrays(1, &probe[4]);
    glDeleteQueries(1, &probe[5]);
    glDeleteSamplers(1, &probe[6]);
    glDeleteProgram(program);
    glDeleteShader(shader);
    // Raises the shared mark only when it is lower. A failed exchange reloads seen with the
    // current value, and the loop stops once seen reaches highest or the store succeeds.
    GLuint seen = highestSeen.load();
    while (seen < highest && !highestSeen.compare_exchange_weak(seen, highest)) {
    }
    // After a successful exchange seen still holds the old, smaller value, so the larger of the
    // two is returned.
    return std::max(seen, highest);
}

} // namespace

// Tests each name from 1 to the mark against all nine kinds, and a name used by both a texture and
// a buffer counts twice. At the floor of 4096 this makes 36,864 queries per call; before host GL
// is loaded the count is 0.
int CountLiveGLObjects()
{
    if (!HostGLLoaded())
        return 0;
    const GLuint highest = HighestNameSoFar();
    int live = 0;
    for (GLuint name = 1; name <= highest; ++name) {
        // Each glIs* returns GL_TRUE or GL_FALSE, which adds 1 or 0.
        live += glIsTexture(name) + glIsFramebuffer(name) + glIsRenderbuffer(name) + glIsBuffer(name) +
                glIsVertexArray(name) + glIsProgram(name) + glIsShader(name) + glIsQuery(name) +
                glIsSampler(name);
    }
    return live;
}

// Any other code prints as lowercase hex with a 0x prefix.
std::string GLErrorName(unsigned error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", error);
    return hex;
}

// Each glGetError call returns and clears one recorded error, and the names are joined with ", ".
// The result is empty when no error was pending or host GL is not loaded.
std::string DrainGLErrors()
{
    std::string errors;
    if (!HostGLLoaded())
        return errors;
    // Bounded: a lost context may report errors forever.
    for (int i = 0; i < 64; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        if (!errors.empty())
            errors += ", ";
        errors += GLErrorName(error);
    }
    return errors;
}

// Linear search of kEnumNames in which the first match wins; unknown values, negative ones
// included, print as unsigned hex, so -1 gives 0xffffffff.
std::string GLEnumName(int value)
{
    for (const NamedEnum& e : kEnumNames) {
        if (GLint(e.value) == value)
            return e.name;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(value));
    return hex;
}

} // namespace qhost
