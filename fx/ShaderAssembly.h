// Turns an effect's GLSL body into the fragment texts of its programs. Pure
// text work, done once in the constructor, no GL needed.
#pragma once

#include <string>

namespace fx {

struct AssemblySwitches {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
    bool brand = false;
    // Where the generic inertia block takes its displacement: 0 as
    // `fxInertiaPre` says at run time, 1 always the inertia field, 2 always
    // the nine taps in place.
    int inertiaPath = 0;
};

// Replaces the first occurrence of `from` by `to`; no change when absent.
std::string ReplaceFirst(const std::string& text, const std::string& from, const std::string& to);

// Replaces every occurrence, scanning on after each inserted text.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// Rewrites calls of one built-in to its guarded name. A call counts when the
// name stands at the start or after a character that is not a letter, digit,
// '.' or '_', and only spaces or tabs lead from it to '('.
std::string RewriteCalls(const std::string& text, const std::string& name, const std::string& guarded);

// The whole rewrite: smoothstep, normalize, sqrt, pow, atan, log2, log.
std::string ApplySafeMath(const std::string& text);

// The sampler declarations of the main, pre and state programs, one per row
// of kMainInputs (fx/Bindings.h) that the program header does not declare.
std::string MainSamplerDeclarations();

std::string BuildPrelude(const AssemblySwitches& switches);

// Main program text: prelude + guarded functions + rewritten
// (common library + renamed body + wrapper main).
std::string AssembleMainText(const std::string& body, const AssemblySwitches& switches);

// Pre and state program texts.
std::string AssemblePreText(const std::string& body);
std::string AssembleStateText(const std::string& body);

// The library and guard texts as shipped (for tests and validation).
const char* CommonLibraryText();
const char* SafeMathText();
// Reads of the host's input texture that never reach beyond its picture.
const char* HostInputText();
// A pass of its own that reads the host's input: the version line, the
// host-input reads, then the pass's text.
std::string AssembleHostInputPass(const char* passText);
const char* WrapperMainText();

}  // namespace fx
