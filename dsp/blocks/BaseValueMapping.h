#pragma once

namespace velmor
{
/** Maps a value onto a perceptual or logarithmic scale and back. Shared (by shared pointers)
    between frequency axes, curve editors, analyzers and masks. */
class BaseValueMapping
{
public:
    virtual ~BaseValueMapping() = default;

    virtual double forward(double value) const = 0;
    virtual double inverse(double value) const = 0;
    /** Whether negative inputs are mapped as the mirror image of positive ones. */
    virtual bool needsMirroredNegatives() const;
};

class IdentityValueMapping : public BaseValueMapping
{
public:
    double forward(double value) const override;
    double inverse(double value) const override;
};

/** log10; 0 maps to minus infinity and negative values to not-a-number. */
class LogarithmicValueMapping : public BaseValueMapping
{
public:
    double forward(double value) const override;
    double inverse(double value) const override;
};

/** Hertz to mel: 1127 ln(1 + f / 700). */
class HertzToMelValueMapping : public BaseValueMapping
{
public:
    double forward(double value) const override;
    double inverse(double value) const override;
};

/** Hertz to Bark by Traunmueller's formula, clipped at 0 Bark (below about 39.5 Hz); the inverse
    is that of the unclipped formula. */
class HertzToBarkValueMapping : public BaseValueMapping
{
public:
    double forward(double value) const override;
    double inverse(double value) const override;
};
} // namespace velmor
