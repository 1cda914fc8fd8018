// The process-wide plug-in description and the factory that makes instances.
#pragma once

#include "ffgl/FFGL.h"

#include <string>

class CFFGLPlugin;

using FPCREATEINSTANCEGL = FFResult (*)(CFFGLPlugin** instance);

class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(FPCREATEINSTANCEGL factory, const char* uniqueId, const char* name,
                    FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 versionMajor,
                    FFUInt32 versionMinor, FFUInt32 pluginType, const char* description,
                    const char* about);
    ~CFFGLPluginInfo();

    const PluginInfoStruct* GetPluginInfo() const { return &m_info; }
    const PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &m_extended; }
    FPCREATEINSTANCEGL GetFactoryMethod() const { return m_factory; }

private:
    PluginInfoStruct m_info{};
    PluginExtendedInfoStruct m_extended{};
    FPCREATEINSTANCEGL m_factory;
    std::string m_description;
    std::string m_about;
};

// The one description of this library, registered by its constructor.
extern CFFGLPluginInfo* g_CurrPluginInfo;
