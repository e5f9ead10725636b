/*
 * Works out the figures of a sample, Student's t quantiles, Grubbs critical values, Grubbs' test,
 * a percentage-from-centre rule and least-squares lines of R on H, with an outlier loop on the
 * residuals. The quantile bisects an upper tail found from the regularised incomplete beta
 * function, and grubbsCritical caches what it gets from it per (n, alpha) behind a mutex shared by
 * all callers. grubbs and fitCurve both drop the single worst value, work the figures out again
 * and repeat. Both keep a parallel vector of original indices, so each LeftOut.index points into
 * the values the caller handed over.
 */
#include "data/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>

namespace t7::stats {

namespace {

double meanOf(const std::vector<double>& values)
{
    // Empty input gives 0/0; the callers in this file never pass an empty vector.
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

double deviationOf(const std::vector<double>& values, double mean)
{
    // Sample deviation with n − 1: {1, 2, 3} has mean 2 and squares 2, so √(2/2) = 1.
    if (values.size() < 2)
        return 0;
    double squares = 0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / double(values.size() - 1));
}

double medianOf(std::vector<double> values)
{
    // Takes the values by copy so nth_element may reorder them; the input must not be empty.
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1)
        return upper;
    // After nth_element every element before `half` is no greater than `upper`, so their maximum
    // is the lower middle value: {4, 1, 3, 2} gives upper 3, lower 2 and median 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(half));
    return (lower + upper) / 2;
}

// The continued fraction of the incomplete beta function (modified Lentz).
double betaFraction(double a, double b, double x)
{
    // kTiny stands in for any denominator that comes near zero, so the fraction never divides by
    // zero.
    constexpr double kTiny = 1e-300;
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1;
    double d = 1 - qab * x / qap;
    d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
    double h = d;
    // Each pass applies one even and one odd term of the fraction; it stops after 500 passes or
    // once a pass changes the product by less than 1e-16.
    for (int m = 1; m <= 500; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
        c = 1 + aa / c;
        c = std::fabs(c) < kTiny ? kTiny : c;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        d = 1 / (std::fabs(d) < kTiny ? kTiny : d);
        c = 1 + aa / c;
        c = std::fabs(c) < kTiny ? kTiny : c;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < 1e-16)
            break;
    }
    return h;
}

// The regularised incomplete beta function I_x(a, b).
double incompleteBeta(double a, double b, double x)
{
    if (x <= 0)
        return 0;
    if (x >= 1)
        return 1;
    // x^a·(1−x)^b / B(a, b), taken through logarithms so the gamma functions do not overflow for
    // large a or b.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // The fraction converges fast below (a+1)/(a+b+2); above it the symmetry I_x(a,b) = 1 −
    // I_{1−x}(b,a) is used.
    if (x < (a + 1) / (a + b + 2))
        return front * betaFraction(a, b, x) / a;
    return 1 - front * betaFraction(b, a, 1 - x) / b;
}

// P(T > t) for t ≥ 0.
double studentUpperTail(double t, double dof)
{
    return 0.5 * incompleteBeta(dof / 2, 0.5, dof / (dof + t * t));
}

} // namespace

Sample sampleOf(std::vector<double> values)
{
    Sample sample;
    sample.n = values.size();
    // An empty sample keeps n = 0 and every figure at 0, with no variation.
    if (values.empty())
        return sample;
    sample.mean = meanOf(values);
    sample.deviation = deviationOf(values, sample.mean);
    if (sample.mean != 0)
        sample.variation = sample.deviation / std::fabs(sample.mean) * 100;
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    sample.lowest = *lowest;
    sample.highest = *highest;
    sample.median = medianOf(std::move(values));
    return sample;
}

double studentQuantile(double p, double dof)
{
    if (p == 0.5)
        return 0;
    // The distribution is symmetric, so only p > 0.5 is searched.
    if (p < 0.5)
        return -studentQuantile(1 - p, dof);
    const double tail = 1 - p;
    double low = 0, high = 1;
    // Doubles the upper end until its tail is no longer above the target, so the root lies in
    // [low, high].
    while (studentUpperTail(high, dof) > tail && high < 1e300)
        high *= 2;
    // The tail falls as t grows: halve the bracket until it is as narrow as a double allows.
    for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
        const double mid = (low + high) / 2;
        (studentUpperTail(mid, dof) > tail ? low : high) = mid;
    }
    // For p = 0.975 and 10 degrees of freedom this settles near 2.228.
    return (low + high) / 2;
}

double grubbsCritical(size_t n, double alpha)
{
    // A file of many series asks for the same few limits again and again.
    static std::mutex lock;
    // Keyed on the exact (n, alpha) pair; access goes through `lock`, so concurrent callers are
    // possible.
    static std::map<std::pair<size_t, double>, double> known;
    const std::lock_guard<std::mutex> held(lock);
    const auto found = known.find({n, alpha});
    if (found != known.end())
        return found->second;
    const double count = double(n);
    // n must be at least 3, or the degrees of freedom n − 2 are not positive. For n = 3 and α =
    // 0.05, t(0.99167; 1) ≈ 38.19, and the limit is (2/√3)·√(t²/(1+t²)) ≈ 1.154.
    const double t = studentQuantile(1 - alpha / (2 * count), count - 2);
    const double limit = (count - 1) / std::sqrt(count) * std::sqrt(t * t / (count - 2 + t * t));
    known.emplace(std::pair{n, alpha}, limit);
    return limit;
}

GrubbsRun grubbs(const std::vector<double>& values, double alpha)
{
    GrubbsRun run;
    if (values.size() < 3) {
        run.applicable = false;
        return run;
    }
    // kept[i] is the original index of current[i]; both lose the same element each round.
    std::vector<size_t> kept(values.size());
    std::iota(kept.begin(), kept.end(), size_t(0));
    std::vector<double> current = values;
    while (current.size() >= 3) {
        const double mean = meanOf(current);
        const double deviation = deviationOf(current, mean);
        // Leaves largestKept empty, as it does when fewer than three values remain.
        if (deviation == 0)
            break; // all alike: nothing stands out
        size_t worst = 0;
        // Strict > keeps the first of equally distant values.
        for (size_t i = 1; i < current.size(); ++i)
            if (std::fabs(current[i] - mean) > std::fabs(current[worst] - mean))
                worst = i;
        const LeftOut candidate{kept[worst], std::fabs(current[worst] - mean) / deviation,
                                grubbsCritical(current.size(), alpha)};
        // The first value that passes ends the test, since it is the most distant one left; its G
        // and limit are reported.
        if (candidate.statistic <= candidate.limit) {
            run.largestKept = candidate;
            break;
        }
        run.leftOut.push_back(candidate);
        kept.erase(kept.begin() + std::ptrdiff_t(worst));
        current.erase(current.begin() + std::ptrdiff_t(worst));
    }
    return run;
}

PercentRun percentRule(const std::vector<double>& values, double percent, double rejectShare,
                       bool fromMedian)
{
    PercentRun run;
    if (values.empty())
        return run;
    // Indices in leftOut are positions in `values`, since nothing is removed.
    run.centre = fromMedian ? medianOf(values) : meanOf(values);
    const double scale = std::fabs(run.centre);
    for (size_t i = 0; i < values.size(); ++i) {
        const double distance = std::fabs(values[i] - run.centre);
        // Centre 25 and percent 5 give a limit of 1.25; a reading of 31.7 is 6.7 away and goes
        // with statistic 26.8.
        if (distance > percent / 100 * scale) {
            const double share =
                scale > 0 ? distance / scale * 100 : std::numeric_limits<double>::infinity();
            run.leftOut.push_back({i, share, percent});
        }
    }
    // Five values with rejectShare 20 allow one out; a second rejects the series.
    run.rejected = double(run.leftOut.size()) > rejectShare / 100 * double(values.size());
    return run;
}

std::optional<LineFit> fitLine(const std::vector<double>& h, const std::vector<double>& r)
{
    // Pairs beyond the shorter vector are ignored.
    const size_t n = std::min(h.size(), r.size());
    if (n < 3)
        return std::nullopt;
    LineFit fit;
    fit.n = n;
    const double meanH = std::accumulate(h.begin(), h.begin() + std::ptrdiff_t(n), 0.0) / double(n);
    fit.meanR = std::accumulate(r.begin(), r.begin() + std::ptrdiff_t(n), 0.0) / double(n);
    double sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxx += (h[i] - meanH) * (h[i] - meanH);
        sxy += (h[i] - meanH) * (r[i] - fit.meanR);
        syy += (r[i] - fit.meanR) * (r[i] - fit.meanR);
    }
    // All H equal: no slope can be had.
    if (sxx == 0)
        return std::nullopt;
    fit.a1 = sxy / sxx;
    fit.a0 = fit.meanR - fit.a1 * meanH;
    double residuals = 0;
    for (size_t i = 0; i < n; ++i)
        residuals += (r[i] - fit.at(h[i])) * (r[i] - fit.at(h[i]));
    // n − 2 degrees of freedom, so n ≥ 3 keeps the divisor positive; h = {1, 2, 3}, r = {2, 4, 6}
    // gives a1 = 2, a0 = 0 and S_T = 0.
    fit.residualDeviation = std::sqrt(residuals / double(n - 2));
    // A constant R gives correlation 0 rather than a division by zero.
    fit.correlation = syy > 0 ? sxy / std::sqrt(sxx * syy) : 0;
    const auto [lowest, highest] = std::minmax_element(h.begin(), h.begin() + std::ptrdiff_t(n));
    fit.lowestH = *lowest;
    fit.highestH = *highest;
    return fit;
}

CurveFit fitCurve(const std::vector<double>& h, const std::vector<double>& r, double limit)
{
    CurveFit curve;
    std::vector<size_t> kept(std::min(h.size(), r.size()));
    std::iota(kept.begin(), kept.end(), size_t(0));
    std::vector<double> hs(h.begin(), h.begin() + std::ptrdiff_t(kept.size()));
    std::vector<double> rs(r.begin(), r.begin() + std::ptrdiff_t(kept.size()));
    for (;;) {
        // curve.line is always the fit of the pairs still kept; if dropping a pair leaves H all
        // equal, it becomes empty even though pairs were left out.
        curve.line = fitLine(hs, rs);
        // Three pairs are the fewest a line and its spread can be had from.
        if (!curve.line || curve.line->residualDeviation == 0 || hs.size() <= 3)
            return curve;
        size_t worst = 0;
        for (size_t i = 1; i < hs.size(); ++i)
            if (std::fabs(rs[i] - curve.line->at(hs[i])) >
                std::fabs(rs[worst] - curve.line->at(hs[worst])))
                worst = i;
        const double ratio =
            std::fabs(rs[worst] - curve.line->at(hs[worst])) / curve.line->residualDeviation;
        // Ratio = |R − R̂| / S_T of the worst pair; at or under the limit every other pair is
        // under it too, so the loop ends.
        if (ratio <= limit)
            return curve;
        // Records the original index from `kept`, not the position in the shortened vectors.
        curve.leftOut.push_back({kept[worst], ratio, limit});
        kept.erase(kept.begin() + std::ptrdiff_t(worst));
        hs.erase(hs.begin() + std::ptrdiff_t(worst));
        rs.erase(rs.begin() + std::ptrdiff_t(worst));
    }
}

} // namespace t7::stats
