#pragma once

#include <cstdint>

namespace velmor::audio
{
/** What a processor does to timing and length. */
struct ProcessingInfo
{
    /** Streaming: blocks in, blocks out. */
    static constexpr int streaming = 0;
    /** An analysis pass over the source (analyze) comes before processing. */
    static constexpr int needsAnalysis = 1;
    /** The processor generates its own signal of the given length. */
    static constexpr int generates = 2;

    int32_t processingKind = streaming;
    /** Samples by which the output lags the input. */
    int32_t processingDelay = 0;
    /** The look-ahead of a dynamics processor or what a hosted plug-in reports; the output lags
        the input by this and the processing delay together. */
    int32_t latency = 0;
    /** Output length divided by input length. */
    double lengthRatio = 1.0;
    /** Samples to analyse (-1: the whole source) or to generate; 0 when streaming. */
    int64_t length = 0;
};
} // namespace velmor::audio
