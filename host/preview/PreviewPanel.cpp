// The preview's panel (Dear ImGui) and what it draws over the picture.
#include "host/preview/PreviewSession.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>

namespace qhost {

void PreviewSession::BuildPanel()
{
    // The panel is kPreviewPanelWidth wide in ImGui units and as tall as the display; LayOutPanel
    // scales the same width to framebuffer pixels when it places the picture beside it.
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(kPreviewPanelWidth), io.DisplaySize.y));
    // With these flags the panel cannot be moved or resized, and clicking it does not raise it
    // above other ImGui windows.
    ImGui::Begin("panel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    const PluginDescription& d = plugin_.Description();
    ImGui::Text("%s (%s)", d.name.c_str(), d.id.c_str());
    PanelTransport();
    PanelTempo();
    PanelReadouts();
    PanelParameters();
    PanelMessages();
    ImGui::End();
}

void PreviewSession::PanelTransport()
{
    // Buttons post the same key names the keyboard sends into inbox_, so a click and a key press
    // take one path.
    if (ImGui::Button(transport_.Playing() ? "Pause" : "Play"))
        inbox_.Key("space");
    ImGui::SameLine();
    if (ImGui::Button("Step"))
        inbox_.Key("right");
    ImGui::SameLine();
    // The checkbox writes straight into the bool that transport_.Loop() points to.
    ImGui::Checkbox("Loop", transport_.Loop());
    ImGui::SameLine();
    if (ImGui::Button("Next input"))
        inbox_.Key("n");
    // The radio buttons edit a local int; SetMode runs every frame and gets the unchanged mode
    // when nothing was clicked.
    int view = int(view_.Mode());
    ImGui::RadioButton("Output", &view, int(View::Output));
    ImGui::SameLine();
    ImGui::RadioButton("Input", &view, int(View::Input));
    ImGui::SameLine();
    ImGui::RadioButton("A/B wipe", &view, int(View::Split));
    view_.SetMode(View(view));
    if (ImGui::Button("Save look"))
        inbox_.Key("s");
    ImGui::SameLine();
    if (ImGui::Button("Reset all"))
        inbox_.Key("r");
    ImGui::SameLine();
    if (ImGui::Button("Hide panel"))
        inbox_.Key("h");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("keys: space play, right step, i input, v wipe, h panel, t tap, x dismiss, n next input, "
                        "l loop, s look, r reset; drop a clip or a plug-in on the window");
    ImGui::PopTextWrapPos();
}

void PreviewSession::PanelTempo()
{
    bool on = tempo_.On();
    // Turning BPM off passes 0; turning it on passes the field's value. Both take the shown time
    // as their moment.
    if (ImGui::Checkbox("BPM", &on))
        tempo_.Set(on ? double(bpmField_) : 0.0, transport_.ShownTime());
    ImGui::SameLine();
    ImGui::PushItemWidth(90.0f);
    // With EnterReturnsTrue the tempo changes only when the typing is committed; a value above
    // Tempo::kMaxBpm becomes kMaxBpm, and the field then shows that value.
    if (ImGui::InputFloat("##bpm", &bpmField_, 0.0f, 0.0f, "%.1f", ImGuiInputTextFlags_EnterReturnsTrue)) {
        bpmField_ = float(std::clamp(double(bpmField_), Tempo::kMinBpm, Tempo::kMaxBpm));
        tempo_.Set(bpmField_, transport_.ShownTime());
    }
    ImGui::PopItemWidth();
    ImGui::SameLine();
    if (ImGui::Button("Tap"))
        inbox_.Key("t");
    if (tempo_.On()) {
        ImGui::SameLine();
        ImGui::Text("bar %.2f", double(tempo_.BarPhase(transport_.ShownTime())));
    }
}

void PreviewSession::PanelReadouts()
{
    ImGui::Separator();
    // The frame on screen is number Frames() - 1, so a count of 0 means nothing has been drawn
    // yet.
    if (transport_.Frames() > 0)
        ImGui::Text("%s  frame %d  %.3f s", feed_.Name().c_str(), transport_.Frames() - 1, transport_.ShownTime());
    else
        ImGui::Text("%s  no frame yet", feed_.Name().c_str());
    const double gpuMs = timer_->LastMs();
    // A negative time means no GPU measurement is available, and the line leaves the GPU figure
    // out.
    if (gpuMs >= 0.0)
        ImGui::Text("plug-in %.2f ms CPU  %.2f ms GPU  %.1f fps", cpuMs_, gpuMs, transport_.Fps());
    else
        ImGui::Text("plug-in %.2f ms CPU  %.1f fps", cpuMs_, transport_.Fps());
}

namespace {

// One parameter's control; true with *value when it moved. Typed values
// (ctrl-click) are kept within the range too.
bool ParameterControl(const ParamInfo& p, float* value)
{
    // Booleans and events appear as a checkbox that is on from 0.5 up, so 0.7 shows as on; the
    // value written back is exactly 0 or 1.
    if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT) {
        bool on = *value >= 0.5f;
        const bool changed = ImGui::Checkbox(p.displayName.c_str(), &on);
        *value = on ? 1.0f : 0.0f;
        return changed;
    }
    if (p.type == FF_TYPE_OPTION) {
        std::string current = "?";
        // The label is the element whose value equals the current one exactly; it stays "?" when
        // none does, and with duplicate values the last match wins.
        for (const ParamElement& e : p.elements) {
            if (e.value == *value)
                current = e.name;
        }
        bool changed = false;
        if (ImGui::BeginCombo(p.displayName.c_str(), current.c_str())) {
            for (const ParamElement& e : p.elements) {
                if (ImGui::Selectable(e.name.c_str(), e.value == *value)) {
                    *value = e.value;
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
        return changed;
    }
    // Text parameters are shown read-only with their default text and never count as changed.
    if (IsTextParamType(p.type)) {
        ImGui::Text("%s: %s", p.displayName.c_str(), p.defaultText.c_str());
        return false;
    }
    // AlwaysClamp keeps a value typed with ctrl-click within min..max as well.
    return ImGui::SliderFloat(p.displayName.c_str(), value, p.min, p.max, "%.3f", ImGuiSliderFlags_AlwaysClamp);
}

} // namespace

void PreviewSession::PanelParameters()
{
    ImGui::Separator();
    std::string group;
    for (const ParamInfo& p : plugin_.Params()) {
        if (!p.visible)
            continue;
        // A header is printed only when the group differs from the previous visible parameter's
        // group, so only adjacent parameters share one; leading parameters with an empty group get
        // no header.
        if (p.group != group) {
            group = p.group;
            ImGui::TextDisabled("%s", group.c_str());
        }
        // The ID scope keeps each row's "R" button and same-named controls distinct.
        ImGui::PushID(p.index);
        // The reset goes through Change, so it is queued and kept in range like any other edit.
        if (ImGui::SmallButton("R"))
            plugin_.Change(p.index, p.defaultValue);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("back to %g", double(p.defaultValue));
        ImGui::SameLine();
        // A negative width leaves 130 pixels at the right for the label.
        ImGui::PushItemWidth(-130.0f);
        // The panel shows the queued value from plugin_, not what the instance has been sent.
        float v = plugin_.Value(p.index);
        if (ParameterControl(p, &v))
            plugin_.Change(p.index, v);
        ImGui::PopItemWidth();
        ImGui::PopID();
    }
}

void PreviewSession::PanelMessages()
{
    ImGui::Separator();
    for (const std::string& line : log_.Lines())
        ImGui::TextWrapped("%s", line.c_str());
    if (log_.Violations().empty())
        return;
    ImGui::Separator();
    ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1.0f), "GL contract violations");
    for (const std::string& line : log_.Violations())
        ImGui::TextWrapped("%s (x%d)", line.c_str(), log_.Count(line));
}

// Over the picture: the wipe's divider and labels, and the status line.
void PreviewSession::BuildOverlay()
{
    // The scale is kept at least 1e-3, so a zero scale never reaches the overlay drawing.
    const float scale = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1e-3f);
    if (view_.Mode() == View::Split)
        DrawWipeMarks(layout_, framebufferHeight_, scale);
    status_.Draw(layout_, framebufferHeight_, scale);
}

} // namespace qhost
