// The unit knowledge of the system, as fixed data: the units the parser
// knows, the prefixes it strips, the physical constants, and the
// descriptions shown in Python's `units` dictionary. There is no other
// source of units.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvala::quanta {

// The base units, in the order of every exponent vector.
inline constexpr size_t kBaseCount = 8;
inline constexpr std::array<std::string_view, kBaseCount> kBaseNames = {
    "m", "kg", "s", "A", "K", "mol", "cd", "rad"};
// The positions of the second and the radian, which mark pure times and
// pure angles.
inline constexpr size_t kSecondIndex = 2;
inline constexpr size_t kRadianIndex = 7;

struct UnitRow {
    std::string_view name;
    std::array<int8_t, kBaseCount> dims;  // m kg s A K mol cd rad
    double factor;                        // one of this unit in SI base units
};

struct PrefixRow {
    std::string_view symbol;
    std::string_view name;
    double factor;
};

struct ConstantRow {
    std::string_view name;
    double value;
    std::string_view unit;  // a unit string, parsed when the constant is used
};

struct UnitDescription {
    std::string_view name;  // a name of the unit table
    std::string_view description;
};

// Searched in this order; the first exact match wins. "µ" is MICRO SIGN (U+00B5).
inline constexpr UnitRow kUnits[] = {
    //        m  kg   s   A   K mol  cd rad
    {"pct",   {0, 0, 0, 0, 0, 0, 0, 0}, 0.01},
    {"%",     {0, 0, 0, 0, 0, 0, 0, 0}, 0.01},
    {"ppm",   {0, 0, 0, 0, 0, 0, 0, 0}, 1e-06},
    {"m",     {1, 0, 0, 0, 0, 0, 0, 0}, 1.0},
    {"kg",    {0, 1, 0, 0, 0, 0, 0, 0}, 1.0},
    {"s",     {0, 0, 1, 0, 0, 0, 0, 0}, 1.0},
    {"A",     {0, 0, 0, 1, 0, 0, 0, 0}, 1.0},
    {"K",     {0, 0, 0, 0, 1, 0, 0, 0}, 1.0},
    {"mol",   {0, 0, 0, 0, 0, 1, 0, 0}, 1.0},
    {"cd",    {0, 0, 0, 0, 0, 0, 1, 0}, 1.0},
    {"rad",   {0, 0, 0, 0, 0, 0, 0, 1}, 1.0},
    {"km",    {1, 0, 0, 0, 0, 0, 0, 0}, 1000.0},
    {"cm",    {1, 0, 0, 0, 0, 0, 0, 0}, 0.01},
    {"mm",    {1, 0, 0, 0, 0, 0, 0, 0}, 0.001},
    {"um",    {1, 0, 0, 0, 0, 0, 0, 0}, 1e-06},
    {"\u00b5m", {1, 0, 0, 0, 0, 0, 0, 0}, 1e-06},
    {"nm",    {1, 0, 0, 0, 0, 0, 0, 0}, 1e-09},
    {"pm",    {1, 0, 0, 0, 0, 0, 0, 0}, 1e-12},
    {"inch",  {1, 0, 0, 0, 0, 0, 0, 0}, 0.0254},
    {"ft",    {1, 0, 0, 0, 0, 0, 0, 0}, 0.3048},
    {"mi",    {1, 0, 0, 0, 0, 0, 0, 0}, 1609.344},
    {"au",    {1, 0, 0, 0, 0, 0, 0, 0}, 149597870700.0},
    {"ly",    {1, 0, 0, 0, 0, 0, 0, 0}, 9460730472580800.0},
    {"pc",    {1, 0, 0, 0, 0, 0, 0, 0}, 3.085677581491367e+16},
    {"kpc",   {1, 0, 0, 0, 0, 0, 0, 0}, 3.085677581491367e+19},
    {"Mpc",   {1, 0, 0, 0, 0, 0, 0, 0}, 3.085677581491367e+22},
    {"g",     {0, 1, 0, 0, 0, 0, 0, 0}, 0.001},
    {"mg",    {0, 1, 0, 0, 0, 0, 0, 0}, 1e-06},
    {"ug",    {0, 1, 0, 0, 0, 0, 0, 0}, 1e-09},
    {"\u00b5g", {0, 1, 0, 0, 0, 0, 0, 0}, 1e-09},
    {"t",     {0, 1, 0, 0, 0, 0, 0, 0}, 1000.0},
    {"ms",    {0, 0, 1, 0, 0, 0, 0, 0}, 0.001},
    {"us",    {0, 0, 1, 0, 0, 0, 0, 0}, 1e-06},
    {"ns",    {0, 0, 1, 0, 0, 0, 0, 0}, 1e-09},
    {"min",   {0, 0, 1, 0, 0, 0, 0, 0}, 60.0},
    {"h",     {0, 0, 1, 0, 0, 0, 0, 0}, 3600.0},
    {"hr",    {0, 0, 1, 0, 0, 0, 0, 0}, 3600.0},
    {"d",     {0, 0, 1, 0, 0, 0, 0, 0}, 86400.0},
    {"day",   {0, 0, 1, 0, 0, 0, 0, 0}, 86400.0},
    {"yr",    {0, 0, 1, 0, 0, 0, 0, 0}, 31557600.0},
    {"Hz",    {0, 0, -1, 0, 0, 0, 0, 0}, 1.0},
    {"N",     {1, 1, -2, 0, 0, 0, 0, 0}, 1.0},
    {"J",     {2, 1, -2, 0, 0, 0, 0, 0}, 1.0},
    {"W",     {2, 1, -3, 0, 0, 0, 0, 0}, 1.0},
    {"Pa",    {-1, 1, -2, 0, 0, 0, 0, 0}, 1.0},
    {"T",     {0, 1, -2, -1, 0, 0, 0, 0}, 1.0},
    {"V",     {2, 1, -3, -1, 0, 0, 0, 0}, 1.0},
    {"Wb",    {2, 1, -2, -1, 0, 0, 0, 0}, 1.0},
    {"C",     {0, 0, 1, 1, 0, 0, 0, 0}, 1.0},
    {"F",     {-2, -1, 4, 2, 0, 0, 0, 0}, 1.0},
    {"Jy",    {0, 1, -2, 0, 0, 0, 0, 0}, 1e-26},
    {"deg",   {0, 0, 0, 0, 0, 0, 0, 1}, 0.017453292519943295},    // pi/180
    {"arcmin", {0, 0, 0, 0, 0, 0, 0, 1}, 0.0002908882086657216},  // pi/10800
    {"arcsec", {0, 0, 0, 0, 0, 0, 0, 1}, 4.84813681109536e-06},   // pi/648000
    {"mas",   {0, 0, 0, 0, 0, 0, 0, 1}, 4.8481368110953594e-09},  // pi/648000000
};

// Tried in this order on a name that is not in the unit table.
inline constexpr PrefixRow kPrefixes[] = {
    {"da", "deca", 10},      {"Y", "yotta", 1e24},  {"Z", "zetta", 1e21},
    {"E", "exa", 1e18},      {"P", "peta", 1e15},   {"T", "tera", 1e12},
    {"G", "giga", 1e9},      {"M", "mega", 1e6},    {"k", "kilo", 1e3},
    {"h", "hecto", 100},     {"d", "deci", 0.1},    {"c", "centi", 0.01},
    {"m", "milli", 0.001},   {"u", "micro", 1e-06}, {"\u00b5", "micro", 1e-06},
    {"n", "nano", 1e-09},    {"p", "pico", 1e-12},  {"f", "femto", 1e-15},
    {"a", "atto", 1e-18},    {"z", "zepto", 1e-21}, {"y", "yocto", 1e-24},
};

inline constexpr ConstantRow kConstants[] = {
    {"pi", 3.141592653589793, ""},
    {"ee", 2.718281828459045, ""},
    {"c", 299792458.0, "m/s"},
    {"G", 6.67408e-11, "m3/(kg.s2)"},
    {"h", 6.62607015e-34, "J.s"},
    {"k", 1.380649e-23, "J/K"},
    {"NA", 6.02214076e+23, "mol-1"},
    {"R", 8.314462618, "J/(mol.K)"},
    {"e", 1.602176634e-19, "C"},
    {"me", 9.1093837015e-31, "kg"},
    {"mp", 1.67262192369e-27, "kg"},
    {"mu0", 1.25663706212e-06, "N/A2"},
    {"eps0", 8.8541878128e-12, "F/m"},
};

// The units listed (in this order) by Python's `units` dictionary.
inline constexpr UnitDescription kUnitDescriptions[] = {
    {"m", "metre"},          {"km", "kilometer"},       {"cm", "centimeter"},
    {"mm", "millimeter"},    {"um", "micrometer"},      {"nm", "nanometer"},
    {"pc", "parsec"},        {"kpc", "kpc"},            {"Mpc", "Mpc"},
    {"au", "astronomical unit"}, {"ly", "light year"},  {"kg", "kilogram"},
    {"g", "gram"},           {"t", "tonne"},            {"s", "second"},
    {"min", "minute"},       {"h", "hour"},             {"d", "day"},
    {"yr", "year"},          {"Hz", "hertz"},           {"N", "newton"},
    {"J", "joule"},          {"W", "watt"},             {"Pa", "pascal"},
    {"T", "tesla"},          {"V", "volt"},             {"Wb", "weber"},
    {"Jy", "jansky"},        {"rad", "radian"},         {"deg", "degree"},
    {"arcmin", "arcmin"},    {"arcsec", "arcsecond"},   {"mas", "milliarcsecond"},
    {"K", "kelvin"},         {"A", "ampere"},           {"mol", "mole"},
    {"cd", "candela"},       {"%", "percent"},
};

}  // namespace orvala::quanta
