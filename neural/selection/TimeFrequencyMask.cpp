/*
 * Turns a time-frequency outline into one weight per spectral bin for a given frame. The
 * constructor does the work that does not depend on the frame: it converts the outline's commands
 * to a path with one hop per x unit and one row per y unit, and prepares the map from rows to
 * bins. getBinMask then only shifts that path, fills it into the one-pixel column and resamples
 * the bytes. The bitmap, byte buffer and column are members reused by each call.
 */
#include "neural/selection/TimeFrequencyMask.h"

#include "core/graphics/BitmapImage.h"
#include "core/graphics/Graphics.h"
#include "dsp/blocks/BaseValueMapping.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
std::shared_ptr<BaseValueMapping> mappingFor(FrequencyScale scale)
{
    switch (scale)
    {
    case FrequencyScale::Mel:
        return std::make_shared<HertzToMelValueMapping>();
    case FrequencyScale::Logarithmic:
        return std::make_shared<LogarithmicValueMapping>();
    case FrequencyScale::Bark:
        return std::make_shared<HertzToBarkValueMapping>();
    case FrequencyScale::Linear:
    default:
        return std::make_shared<IdentityValueMapping>();
    }
}

// Far enough outside the 1024 rows to act as infinity, near enough for the rasteriser's fixed point.
constexpr float farOutside = 1.0e6f;
} // namespace

TimeFrequencyMask::TimeFrequencyMask(const TimeFrequencyGeometry& geometry, const AudioFormat& format,
                                     FrequencyScale frequencyScale, std::int32_t bins, std::int32_t hop)
    : m_format(format), m_geometry(geometry), m_mapping(mappingFor(frequencyScale)), m_frequencyScale(frequencyScale),
      m_bins(std::max(bins, 0)), m_hop(std::max(hop, 1))
{
    const double nyquist = m_format.getSampleRate() * 0.5;
    m_scaleTop = m_mapping->forward(nyquist);
    // Fails, for instance, for a sample rate of 0 on the logarithmic scale. Dividing by such a top
    // would spoil the rows, so the map divides by 1.0 instead and the path stays empty.
    const bool usableScale = std::isfinite(m_scaleTop) && m_scaleTop > 0.0;

    const auto mapping = m_mapping;
    const double scaleTop = usableScale ? m_scaleTop : 1.0;
    m_interpolationMap.createInterpolationMap(rows, m_bins,
                                              [mapping, nyquist, scaleTop](double x)
                                              {
                                                  // log10(0) is minus infinity: keep the map's arithmetic finite.
                                                  const double v = mapping->forward(x * nyquist) / scaleTop;
                                                  // Written as a comparison rather than std::max(v,
                                                  // -1.0), which would let NaN through: NaN fails the
                                                  // test and becomes -1.
                                                  return v >= -1.0 ? v : -1.0;
                                              });

    m_pixels.assign(static_cast<std::size_t>(rows), 0);
    m_column = Signal32(m_format.getNumChannels(), rows);

    m_bitmap = std::make_unique<graphics::BitmapImage>(1, rows, graphics::BitmapFormat::Alpha8);
    m_graphics = std::make_unique<graphics::Graphics>(m_bitmap.get());
    m_path = m_graphics->createGeometry();
    if (!usableScale)
        return;

    const float hopAsFloat = static_cast<float>(m_hop);
    auto toPixel = [&](const TimeFrequencyGeometry::DrawingCommand& command)
    {
        // At 48 kHz on the linear scale 12000 Hz gives 12000 * 1023 / 24000 = 511.5, and the
        // Nyquist frequency lands on the last row, 1023.
        auto y = static_cast<float>(m_mapping->forward(command.frequency) * (rows - 1) / m_scaleTop);
        // Frequencies the scale cannot map (0 Hz on the logarithmic scale) lie below every row.
        y = y >= -farOutside ? std::min(y, farOutside) : -farOutside;
        return graphics::Point{static_cast<float>(command.time) / hopAsFloat, y};
    };
    for (const auto& command : m_geometry.getCommandList())
    {
        switch (command.kind)
        {
        case TimeFrequencyGeometry::MoveTo:
            m_path->beginFigure(toPixel(command), graphics::Geometry::FillMode::Winding, true);
            break;
        case TimeFrequencyGeometry::LineTo:
            m_path->addLineTo(toPixel(command));
            break;
        case TimeFrequencyGeometry::CloseFigure:
            m_path->endFigure(true);
            break;
        default:
            break;
        }
    }
}

TimeFrequencyMask::~TimeFrequencyMask() = default;

Signal32 TimeFrequencyMask::getBinMask(std::int64_t position)
{
    m_graphics->beginDraw();
    // The bitmap still holds the previous frame's coverage.
    m_graphics->clearAll(graphics::StockColors::TransparentBlack);
    // Puts the frame's span [position - hop / 2, position + hop / 2) on the only pixel column.
    const float dx = 0.5f - static_cast<float>(position) / static_cast<float>(m_hop);
    // With a hop of 512 and position 5120, dx is 0.5 - 10 = -9.5, so samples 4864 to 5376, at x
    // 9.5 to 10.5, move to x 0 to 1.
    m_graphics->setTransform({1.0f, 0.0f, 0.0f, 1.0f, dx, 0.0f});
    m_graphics->setSolidBrush(graphics::StockColors::White);
    m_graphics->fillGeometry(m_path);
    m_graphics->endDraw();

    m_bitmap->copyBitmapData(m_pixels.data(), 1);
    for (int c = 0; c < m_column.getNumChannels(); ++c)
    {
        float* column = m_column.getWritePointer(c);
        // Coverage 255 becomes 1.0 and 128 about 0.502.
        for (int j = 0; j < rows; ++j)
            column[j] = static_cast<float>(m_pixels[static_cast<std::size_t>(j)]) / 255.0f;
    }
    return m_interpolationMap.apply(m_column);
}
} // namespace velmor::audio
