/*
 * Builds, prints, range-checks and converts colours of four components. brokenCondition finds the
 * first component out of range; the constructors that take values log it but keep the values, so a
 * colour out of range can exist. Conversion to bytes logs in the same way and then clamps. The
 * template bodies are here, so other sources link to the explicit instances below.
 */
#include "pavocommon/PixelColor.h"

#include "pavocommon/PavoUtil.h"

#include "kz/Log.h"

#include <cmath>

KZ_LOG_MODULE()

namespace pavocommon {

// The general templates have no body, so a component type without its own pair here does not link.
template <> float minimumPixelValue<float>() { return 0.0f; }
template <> float maximumPixelValue<float>() { return 1.0f; }
template <> long double minimumPixelValue<long double>() { return 0.0L; }
template <> long double maximumPixelValue<long double>() { return 1.0L; }
template <> unsigned char minimumPixelValue<unsigned char>() { return 0; }
template <> unsigned char maximumPixelValue<unsigned char>() { return 255; }

namespace {

// The buffer keeps 34 characters, so a value far out of range is logged with its end cut off.
std::string component(float value) { return toStringViaFormat<double, 35>(value, "%f"); }
std::string component(long double value) { return toStringViaFormat<long double, 35>(value, "%Lf"); }
// Widened to an integer so that 65 prints as "65" and not as a letter.
std::string component(unsigned char value)
{
    return toStringViaFormat<unsigned long long, 35>(value, "%llu");
}

} // namespace

template <typename T, size_t N>
std::string to_string(const std::array<T, N>& values)
{
    std::string text = "[";
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += ", ";
        text += component(values[i]);
    }
    return text + "]";
}

template std::string to_string(const std::array<float, 4>&);
template std::string to_string(const std::array<long double, 4>&);
template std::string to_string(const std::array<unsigned char, 4>&);

template <typename T>
PixelColor<T>::PixelColor(const T& alpha, const T& red, const T& green, const T& blue)
    : mValues{alpha, red, green, blue}
{
    checkRange();
}

template <typename T>
PixelColor<T>::PixelColor(const std::array<T, 4>& values) : mValues(values)
{
    checkRange();
}

// The accessors go by position: after one call alpha() returns what was blue.
template <typename T>
void PixelColor<T>::swapByteOrder()
{
    std::swap(mValues[0], mValues[3]);
    std::swap(mValues[1], mValues[2]);
}

template <typename T>
std::string PixelColor<T>::to_string() const
{
    // The qualified name is needed, since the member of the same name hides the free function.
    return "PixelColor" + pavocommon::to_string(mValues);
}

// Returns string literals, so the pointer stays valid for good. For unsigned char neither
// comparison can be true and the result is null.
template <typename T>
const char* PixelColor<T>::brokenCondition(const std::array<T, 4>& values)
{
    static const char* const kAboveMaximum[] = {
        "values[0] <= maximumPixelValue<T>()", "values[1] <= maximumPixelValue<T>()",
        "values[2] <= maximumPixelValue<T>()", "values[3] <= maximumPixelValue<T>()"};
    static const char* const kBelowMinimum[] = {
        "minimumPixelValue<T>() <= values[0]", "minimumPixelValue<T>() <= values[1]",
        "minimumPixelValue<T>() <= values[2]", "minimumPixelValue<T>() <= values[3]"};
    // Written as "not greater" so that a component that is not a number passes.
    for (int i = 0; i < 4; ++i)
        if (values[i] > maximumPixelValue<T>())
            return kAboveMaximum[i];
    for (int i = 0; i < 4; ++i)
        if (minimumPixelValue<T>() > values[i])
            return kBelowMinimum[i];
    return nullptr;
}

template <typename T>
void PixelColor<T>::checkRange() const
{
    if (const char* broken = brokenCondition(mValues))
        KZ_LOG(0, "colour out of range, broken condition: %s in %s", broken, to_string().c_str());
}

template class PixelColor<float>;
template class PixelColor<long double>;
template class PixelColor<unsigned char>;

PixelColor<long double> toLongDouble(const PixelColor<unsigned char>& color)
{
    std::array<long double, 4> values;
    for (int i = 0; i < 4; ++i)
        values[i] = color.values()[i] / 255.0L;
    return PixelColor<long double>(values);
}

PixelColor<unsigned char> toUnsignedChar(const std::array<long double, 4>& values)
{
    // A plain array has not passed through a constructor that checks it, so the check is made
    // here.
    if (const char* broken = PixelColor<long double>::brokenCondition(values))
        KZ_LOG(0, "colour out of range, broken condition: %s", broken);
    std::array<unsigned char, 4> bytes;
    for (int i = 0; i < 4; ++i) {
        // Round the last bit of the division away before cutting, so that
        // v / 255 * 255 gives v back.
        const long double scaled = values[i] * 255.0L;
        const long double nearest = std::round(scaled);
        // Only products within 1e-9 of a whole number are rounded: 0.999 gives 254.745, which is
        // cut to 254.
        const long double cut = std::fabs(scaled - nearest) < 1e-9L ? nearest : std::trunc(scaled);
        // Clamping comes before the cast, which is undefined for values a byte cannot hold.
        // Not-a-number and negatives become 0; 1.2 gives 306 and becomes 255.
        bytes[i] = std::isnan(cut) || cut < 0 ? 0 : static_cast<unsigned char>(cut > 255 ? 255 : cut);
    }
    return PixelColor<unsigned char>(bytes);
}

PixelColor<unsigned char> toUnsignedChar(const PixelColor<long double>& color)
{
    return toUnsignedChar(color.values());
}

} // namespace pavocommon
