/*
 * Builds the plug-in's fixed-size info and extended info records from the constructor arguments
 * and publishes the newest object through g_CurrPluginInfo. The destructor clears that pointer
 * only if it still points at the object being destroyed.
 */
#include "ffgl/FFGLPluginInfo.h"

#include <cstring>

CFFGLPluginInfo* g_CurrPluginInfo = nullptr;

namespace {

// Copies up to `width` characters and stops after the first NUL; the rest of
// the field stays zero. Hosts read these fields without a terminator.
void CopyFixedField(char* field, size_t width, const char* text)
{
    std::memset(field, 0, width);
    if (!text)
        return;
    // A text of width characters or more fills the field with no terminator: with width 16 and a
    // 20-character name, the first 16 characters are kept.
    for (size_t i = 0; i < width; ++i) {
        field[i] = text[i];
        if (text[i] == '\0')
            break;
    }
}

}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FPCREATEINSTANCEGL factory, const char* uniqueId, const char* name,
                                 FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 versionMajor,
                                 FFUInt32 versionMinor, FFUInt32 pluginType,
                                 const char* description, const char* about)
    : m_factory(factory), m_description(description ? description : ""), m_about(about ? about : "")
{
    m_info.APIMajorVersion = apiMajor;
    m_info.APIMinorVersion = apiMinor;
    CopyFixedField(m_info.PluginUniqueID, sizeof m_info.PluginUniqueID, uniqueId);
    CopyFixedField(m_info.PluginName, sizeof m_info.PluginName, name);
    m_info.PluginType = pluginType;

    m_extended.PluginMajorVersion = versionMajor;
    m_extended.PluginMinorVersion = versionMinor;
    // These point into the member strings, so they stay valid only while this object lives and
    // those strings are not reassigned.
    m_extended.Description = m_description.c_str();
    m_extended.About = m_about.c_str();
    m_extended.FreeFrameExtendedDataSize = 0;
    m_extended.FreeFrameExtendedDataBlock = nullptr;

    g_CurrPluginInfo = this;
}

CFFGLPluginInfo::~CFFGLPluginInfo()
{
    if (g_CurrPluginInfo == this)
        g_CurrPluginInfo = nullptr;
}
