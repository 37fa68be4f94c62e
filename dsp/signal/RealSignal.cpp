/*
 * Collects the largest and smallest sample of each channel in channel order, with one kernel call
 * per row. Element types other than float need their own explicit instantiation at the end.
 */
#include "dsp/signal/RealSignal.h"

#include "dsp/signal/VectorOperations.h"

namespace velmor::audio
{
template <typename T> std::vector<T> RealSignal<T>::getMaxLevels() const
{
    std::vector<T> levels;
    for (int c = 0; c < this->getNumChannels(); ++c)
        levels.push_back(vo::calcMax(this->getReadPointer(c), this->getNumSamples()));
    return levels;
}

template <typename T> std::vector<T> RealSignal<T>::getMinLevels() const
{
    std::vector<T> levels;
    for (int c = 0; c < this->getNumChannels(); ++c)
        levels.push_back(vo::calcMin(this->getReadPointer(c), this->getNumSamples()));
    return levels;
}

template class RealSignal<float>;
} // namespace velmor::audio
