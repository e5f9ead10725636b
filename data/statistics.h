#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace t7::stats {

// Figures of a sample at full precision; rounding is the display's business.
struct Sample
{
    size_t n = 0;
    double mean = 0;
    double deviation = 0; // with n − 1; 0 for fewer than two values
    // Coefficient of variation in per cent; none when the mean is 0.
    std::optional<double> variation;
    double median = 0;
    double lowest = 0;
    double highest = 0;
    double range() const { return highest - lowest; }
};
Sample sampleOf(std::vector<double> values);

// The quantile of Student's t distribution with `dof` degrees of freedom: the t with
// P(T ≤ t) = p, for 0 < p < 1.
double studentQuantile(double p, double dof);

// The two-sided Grubbs critical value for n values (n ≥ 3) at significance alpha:
// ((n−1)/√n)·√(t²/(n−2+t²)), t the Student quantile t(1−α/(2n); n−2).
double grubbsCritical(size_t n, double alpha);

// One value a rule left out, by its place in the values handed over, with the statistic
// that left it out and the limit it went past.
struct LeftOut
{
    size_t index = 0;
    double statistic = 0;
    double limit = 0;
};

// Grubbs' test one value at a time, repeated until none is rejected.
struct GrubbsRun
{
    std::vector<LeftOut> leftOut; // in the order they went
    // The largest G of the values that stayed and its limit, when the test could be made on
    // them (n ≥ 3 and a spread).
    std::optional<LeftOut> largestKept;
    bool applicable = true; // false when fewer than three values were handed over
};
GrubbsRun grubbs(const std::vector<double>& values, double alpha);

// Values further than `percent` % of the centre (the median, or the mean) from it; the
// statistic is a value's distance in per cent of the centre. `rejected` when more than
// `rejectShare` % of the values went.
struct PercentRun
{
    double centre = 0;
    std::vector<LeftOut> leftOut;
    bool rejected = false;
};
PercentRun percentRule(const std::vector<double>& values, double percent, double rejectShare,
                       bool fromMedian);

// R = a0 + a1·H by least squares.
struct LineFit
{
    size_t n = 0;
    double a0 = 0, a1 = 0;
    double residualDeviation = 0; // S_T = √(Σ(R − R̂)² / (n − 2))
    double correlation = 0;       // r
    double meanR = 0;
    double lowestH = 0, highestH = 0;
    double at(double h) const { return a0 + a1 * h; }
};
// Needs three pairs or more with H not all equal; nothing otherwise.
std::optional<LineFit> fitLine(const std::vector<double>& h, const std::vector<double>& r);

// The fit with the pairs whose |R − R̂| / S_T exceeds `limit` left out one at a time (the
// worst first) and the line fitted again each time; `leftOut` in the order they went, each
// with its |R − R̂| / S_T and the limit.
struct CurveFit
{
    std::optional<LineFit> line;
    std::vector<LeftOut> leftOut;
};
CurveFit fitCurve(const std::vector<double>& h, const std::vector<double>& r, double limit = 2);

} // namespace t7::stats
