#pragma once

#include "processors/equalizer/EqualizeUI.h"

namespace velmor::audio
{
class EqualizeLightProcessor;

/** The light equalizer's panel: the full panel's band editing and analyzer display without the
    band-pass and tilt types, the keyboard and a movable frequency scale, in a compact layout of
    its own (640 x 516); its processor has neither phase mode nor latency to show. */
class EqualizeLightUI : public EqualizeUI
{
public:
    explicit EqualizeLightUI(EqualizeLightProcessor* processor);
    ~EqualizeLightUI() override;
};
} // namespace velmor::audio
