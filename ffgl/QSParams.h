// Quick-start parameters: a value with a name, kept in the parameter's own
// units (ranged: the raw value; option: the index of the chosen label).
#pragma once

#include "ffgl/FFGL.h"

#include <memory>
#include <string>
#include <vector>

namespace ffglqs {

class Param {
public:
    Param(std::string name, FFUInt32 type, float value);
    virtual ~Param() = default;

    const std::string& GetName() const { return m_name; }
    FFUInt32 GetType() const { return m_type; }
    float GetValue() const { return m_value; }
    // Returns false for values that cannot be taken (NaN, infinity).
    virtual bool SetValue(float value);

protected:
    float m_value;

private:
    std::string m_name;
    FFUInt32 m_type;
};

class ParamRange : public Param {
public:
    static std::shared_ptr<ParamRange> Create(const std::string& name, float defaultValue, float min, float max);
    ParamRange(std::string name, float defaultValue, float min, float max);
    float GetMin() const { return m_min; }
    float GetMax() const { return m_max; }
    // Clamps into the range: hosts that still send normalised or stray values
    // must not push an effect outside what it was written for.
    bool SetValue(float value) override;

private:
    float m_min;
    float m_max;
};

class ParamOption : public Param {
public:
    static std::shared_ptr<ParamOption> Create(const std::string& name, std::vector<std::string> labels,
                                               int defaultIndex);
    ParamOption(std::string name, std::vector<std::string> labels, int defaultIndex);
    const std::vector<std::string>& GetLabels() const { return m_labels; }
    // Keeps the raw value within the label indices; readers round it.
    bool SetValue(float value) override;

private:
    std::vector<std::string> m_labels;
};

}  // namespace ffglqs
