#pragma once

#include <array>
#include <string>

namespace pavocommon {

// The range of a colour component: 0 to 1 for the floating forms, 0 to 255
// for the 8-bit form.
template <typename T>
T minimumPixelValue();
template <typename T>
T maximumPixelValue();

// "[c0, c1, c2, c3]", each component in its type's format ("%f", "%Lf", or
// "%llu" for the 8-bit form).
template <typename T, size_t N>
std::string to_string(const std::array<T, N>& values);

// A colour of four components of one type, in the order alpha, red, green,
// blue. Provided for float, long double and unsigned char.
//
// Components must lie within the range; a caller that breaks this has a bug,
// which the constructors report by logging the first broken condition (the
// maxima of components 0 to 3 first, then the minima). A component that is
// not a number passes.
//
// Threads: one user at a time.
template <typename T>
class PixelColor
{
public:
    PixelColor() : mValues{} {}
    PixelColor(const T& alpha, const T& red, const T& green, const T& blue);
    explicit PixelColor(const std::array<T, 4>& values);

    const T& alpha() const { return mValues[0]; }
    const T& red() const { return mValues[1]; }
    const T& green() const { return mValues[2]; }
    const T& blue() const { return mValues[3]; }
    T& alpha() { return mValues[0]; }
    T& red() { return mValues[1]; }
    T& green() { return mValues[2]; }
    T& blue() { return mValues[3]; }
    const std::array<T, 4>& values() const { return mValues; }

    bool isFullyOpaque() const { return mValues[0] == maximumPixelValue<T>(); }
    bool all_values_are_within_range() const { return !brokenCondition(mValues); }
    // Alpha-red-green-blue becomes blue-green-red-alpha, and back.
    void swapByteOrder();
    std::string to_string() const;

    // The first range condition the values break, as text
    // ("values[0] <= maximumPixelValue<T>()"); null when none.
    static const char* brokenCondition(const std::array<T, 4>& values);

private:
    void checkRange() const;

    std::array<T, 4> mValues;
};

// 8-bit components divided by 255, and back multiplied by 255 and cut toward
// zero (0.5 becomes 127); every 8-bit colour survives the round trip.
PixelColor<long double> toLongDouble(const PixelColor<unsigned char>& color);
PixelColor<unsigned char> toUnsignedChar(const PixelColor<long double>& color);
PixelColor<unsigned char> toUnsignedChar(const std::array<long double, 4>& values);

extern template class PixelColor<float>;
extern template class PixelColor<long double>;
extern template class PixelColor<unsigned char>;

} // namespace pavocommon
