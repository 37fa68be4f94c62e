#pragma once

#include <functional>
#include <vector>

namespace velmor::audio
{
class ProcessorUI;

/** The edits of a panel whose equalizer-style bands stand for processor parameters: a handle
    drag is one undo step, taken before its first move, with a gesture open on each parameter of
    the band; any other change (a wheel step) is a step of its own; a reset is one step for a band
    or for all of them. */
class BandParameterEdits
{
public:
    /** parameters(band): the band's parameter indices, empty or -1 first for no band. */
    BandParameterEdits(ProcessorUI& panel, int numBands, std::function<std::vector<int>(int)> parameters);

    void dragStarted(int band);
    void dragEnded(int band);
    void gesture(bool starting, int band);
    /** Sets the band's parameters to values (in the same order, clamped to their ranges) unless
        they already hold them; false when nothing changed. */
    bool write(int band, const std::vector<float>& values);
    /** Every parameter of the band, or of every band for -1, back to its default. */
    void reset(int band);

private:
    std::vector<int> parametersOf(int band) const;

    ProcessorUI& m_panel;
    int m_numBands;
    std::function<std::vector<int>(int)> m_parameters;
    bool m_dragging = false;
};
} // namespace velmor::audio
