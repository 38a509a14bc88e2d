#pragma once
// SmoothParameter_T: a mapped parameter whose value glides to each new target over a number of
// steps chosen by its module, so that knob moves and automation do not click. It starts at its
// default at rest, reports its glide record to StandardModule (which ticks and snaps it), and
// stores where it is going, not where the glide happens to be, in module state text.
//
// Setters are real-time safe; init, texts and clones allocate (control thread).

#include "parameters/parameter_t.h"
#include "platform/text.h"

template <typename Driver>
class SmoothParameter_T : public Parameter_T<Driver, ParameterSmoothValue> {
    using Base = Parameter_T<Driver, ParameterSmoothValue>;

public:
    // Sets the parameter up at rest on the default with a glide of `steps` steps (0: every set
    // jumps); control thread. The default is not clamped and `changed` is left as it was. A range
    // the curve cannot map is refused as in Parameter_T::init: false, and a constant parameter.
    bool init(std::int32_t newId, float minimum, float maximum, float defaultValue, std::int32_t steps,
              const char* newName, std::int32_t newUnit)
    {
        this->id = newId;
        this->name = newName ? newName : "";
        this->unit = newUnit;
        const bool accepted = Base::acceptsRange(minimum, maximum);
        if (!accepted)
            minimum = maximum = std::isfinite(defaultValue) ? defaultValue : 0.0f;
        this->store.current = defaultValue;
        this->store.target = defaultValue;
        this->store.remaining = 0;
        this->store.steps = steps;
        this->store.init(minimum, maximum);
        this->driver.init(minimum, maximum);
        this->driver.setNormalized(this->normalizedOf(defaultValue));
        this->lowest = minimum < maximum ? minimum : maximum;
        this->highest = minimum < maximum ? maximum : minimum;
        return accepted;
    }

    // The target, so that state text keeps where the parameter is going.
    std::string getValueText() const override { return formatGeneral(this->store.target); }

    // A jump to the text's number (atof semantics), no glide; neither clamps nor sets `changed`.
    void setValueFromText(const char* text) override
    {
        const auto v = static_cast<float>(platform::parseDouble(text ? text : ""));
        this->store.remaining = 0;
        this->store.current = v;
        this->store.target = v;
        this->driver.setNormalized(this->normalizedOf(v));
    }

    float getPlainValue() const override { return this->store.target; }

    std::unique_ptr<Parameter> clone() const override
    {
        return std::make_unique<SmoothParameter_T>(*this);
    }

    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override
    {
        auto copy = std::make_unique<SmoothParameter_T>(*this);
        copy->id = newId;
        copy->name = newName ? newName : "";
        return copy;
    }

    int getSmootherCount() const override { return 1; }
    ParameterSmoothValue* getSmoother(int) override { return &this->store; }
};

extern template class SmoothParameter_T<LinearDriver>;
extern template class SmoothParameter_T<SquareDriver>;
extern template class SmoothParameter_T<CubeDriver>;
extern template class SmoothParameter_T<QuadDriver>;
extern template class SmoothParameter_T<ExponentialDriver>;
