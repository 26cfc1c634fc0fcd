#include "kurvio.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A filled form in the layout the scoring takes. Each list fills from the first place down and may
// be short: the cells after it stay empty texts. It holds at most six texts, each fitting a Cell
// with its final NUL.
struct Form {
    Cell predictions[6] = {};
    Cell results[6] = {};
    Form(std::initializer_list<const char*> p, std::initializer_list<const char*> r = {}) {
        int i = 0;
        for (const char* s : p) strcpy(predictions[i++], s);
        i = 0;
        for (const char* s : r) strcpy(results[i++], s);
    }
    double points_total() const {
        double t = 0.0;
        for (int i = 0; i < 6; ++i) t += rivin_pisteet(predictions, results, i);
        return t;
    }
};

// The value as the form writes it in a column of `width`: the program's
// own formatting, not the C library's.
std::string shown_in(int width, double v) {
    char b[32];
    pisteteksti(b, sizeof b, width, v);
    return b;
}

std::string one_decimal(double v) { return shown_in(1, v); }

// The double nearest to n / 2^k, ties to even: the rounding of one IEEE
// operation, done in integers so that no floating-point unit takes part.
double nearest(uint64_t n, int k) {
    // Drops just enough low bits for the quotient to fit a double's 53-bit significand. Below 2^53
    // the shift stays 0 and n is kept exactly.
    int shift = 0;
    while ((n >> shift) >= (uint64_t{1} << 53)) ++shift;
    uint64_t q = n >> shift, rest = n - (q << shift), half = shift ? uint64_t{1} << (shift - 1) : 0;
    // Above half rounds up, and a tie goes to the even quotient. With a shift of 1, 2^53 + 1 has q
    // = 2^52, even, and stays down; 2^53 + 3 has q = 2^52 + 1, odd, and goes up to 2^53 + 4.
    if (shift && (rest > half || (rest == half && (q & 1)))) ++q;
    return std::ldexp(static_cast<double>(q), shift - k);
}

// x as a whole number of 2^-52: exact for the values here, 1 to 2^11.
uint64_t in_units(double x) { return static_cast<uint64_t>(std::ldexp(x, 52)); }

}  // namespace

TEST(Scoring, EveryForecastIsTheSameDoubleOnEveryMachine) {
    // Each multiplication by 1.25 (= 5 / 4) and the forecast's 3 x power
    // + (place - 1) / 2, each rounded once to a double: what IEEE double
    // arithmetic gives, and so what every machine must give bit for bit
    // (not x87's 80-bit intermediates, not a fused multiply-add).
    double power[26];
    power[0] = 1.0;
    // The units are 2^-52, so dividing by 2^54 takes in the 4 of 5 / 4: from 1.0, 5 x 2^52 / 2^54
    // = 1.25. Each step starts from the rounded power before it, so the roundings build up as in
    // repeated multiplication.
    for (int n = 1; n < 26; ++n) power[n] = nearest(in_units(power[n - 1]) * 5, 54);
    for (int n = 0; n < 26; ++n)
        EXPECT_EQ(std::bit_cast<uint64_t>(dpow(1.25, n)), std::bit_cast<uint64_t>(power[n])) << "1.25^" << n;
    for (int place = 1; place <= 6; ++place)
        for (int driver = 1; driver <= 26; ++driver) {
            double triple = nearest(in_units(power[std::abs(place - driver)]) * 3, 52);
            // Half a point per place below the first is 2^51 units, hence the shift. Place 3,
            // driver 1: 1.25^2 = 1.5625, tripled 4.6875, plus 1 gives 5.6875.
            double forecast = nearest(in_units(triple) + (uint64_t(place - 1) << 51), 52);
            EXPECT_EQ(std::bit_cast<uint64_t>(pisteet(place, driver)), std::bit_cast<uint64_t>(forecast))
                << place << "/" << driver;
        }
}

TEST(Scoring, PowerIsRepeatedMultiplicationNotTheLibraryPower) {
    EXPECT_EQ(dpow(1.25, 0), 1.0);
    EXPECT_EQ(dpow(1.25, 1), 1.25);
    // 5^22 is below 2^53, so a double holds it whole, and scaling by 2^-44 divides by 4^22 without
    // rounding.
    EXPECT_EQ(dpow(1.25, 22), std::ldexp(std::pow(5.0, 22), -44));  // still exact
    EXPECT_EQ(dpow(1.25, 25), 264.6977960169688);
    EXPECT_LT(dpow(1.25, 25), std::pow(1.25, 25));  // one unit in the last place below
}

TEST(Scoring, ForecastsAtEveryPlace) {
    const double driver26[6] = {794.0933880509065, 635.7747104407252, 509.21976835258016,
                                408.07581468206416, 327.26065174565133, 262.70852139652106};
    const double driver1[6] = {3.0, 4.25, 5.6875, 7.359375, 9.32421875, 11.6552734375};
    const double smallest[6] = {3.0, 3.5, 4.0, 4.5, 5.0, 5.5};  // the driver whose number is the place
    for (int place = 1; place <= 6; ++place) {
        SCOPED_TRACE(place);
        EXPECT_EQ(pisteet(place, 26), driver26[place - 1]);
        EXPECT_EQ(pisteet(place, place), smallest[place - 1]);
        EXPECT_EQ(pisteet(place, 1), driver1[place - 1]);
    }
    struct { int place, driver; double forecast; const char* shown; } cases[] = {
        {1, 1, 3.0, "3.0"},          {1, 3, 4.6875, "4.7"},       {3, 1, 5.6875, "5.7"},
        {3, 5, 5.6875, "5.7"},       {1, 4, 5.859375, "5.9"},     {6, 6, 5.5, "5.5"},
        {3, 7, 8.32421875, "8.3"},   {6, 1, 11.6552734375, "11.7"}, {4, 12, 19.381393432617188, "19.4"},
        {6, 26, 262.70852139652106, "262.7"}, {1, 26, 794.0933880509065, "794.1"},
        {1, 2, 3.75, nullptr},       {2, 1, 4.25, nullptr},       {2, 3, 4.25, nullptr},
        {6, 5, 6.25, nullptr},       {6, 7, 6.25, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.place) + "/" + std::to_string(c.driver));
        EXPECT_EQ(pisteet(c.place, c.driver), c.forecast);
        if (c.shown) {
            const int width = form::kColumns[form::kForecast].width;
            std::string field = std::string(static_cast<size_t>(width) - strlen(c.shown), ' ') + c.shown;
            EXPECT_EQ(shown_in(width, pisteet(c.place, c.driver)), field);
        }
    }
}

// Each entry is (finish + 6 - distance) / 4: finish 1, predicted 6 gives (1 + 6 - 5) / 4 = 0.5.
// Quarters are exact in a double, so equality is strict.
TEST(Scoring, DisplacedHitTable) {
    // Rows: finish place; columns: predicted place; 0 on the diagonal (never asked).
    const double table[6][6] = {
        {0, 1.5, 1.25, 1.0, 0.75, 0.5},  {1.75, 0, 1.75, 1.5, 1.25, 1.0},
        {1.75, 2.0, 0, 2.0, 1.75, 1.5},  {1.75, 2.0, 2.25, 0, 2.25, 2.0},
        {1.75, 2.0, 2.25, 2.5, 0, 2.5},  {1.75, 2.0, 2.25, 2.5, 2.75, 0},
    };
    for (int f = 1; f <= 6; ++f)
        for (int p = 1; p <= 6; ++p)
            if (f != p) {
                EXPECT_EQ(vpisteet(f, p), table[f - 1][p - 1]) << f << "," << p;
            }
}

// An exact hit earns the forecast for its place and goes before a displaced one. For a driver
// entered twice in the results, the larger place number counts: 7 in 1st and 5th, predicted 3rd,
// gives (5 + 6 - 2) / 4 = 2.25, not the 1.25 of 1st.
TEST(Scoring, PointsOfRows) {
    struct Case {
        const char* what;
        Form form;
        double rows[6];
    } cases[] = {
        {"no results: nothing scores", Form({"1", "2", "3", "4", "5", "6"}), {0, 0, 0, 0, 0, 0}},
        {"mixed hits", Form({"1", "2", "3", "4", "5", "6"}, {"2", "1", "3", "6", "5", "4"}),
         {1.75, 1.5, 4.0, 2.5, 5.0, 2.0}},
        {"all exact", Form({"1", "2", "3", "4", "5", "6"}, {"1", "2", "3", "4", "5", "6"}),
         {3.0, 3.5, 4.0, 4.5, 5.0, 5.5}},
        {"26 at place 1 finished 6th", Form({"26"}, {"", "", "", "", "", "26"}), {1.75, 0, 0, 0, 0, 0}},
        {"exact hit first, the same driver displaced elsewhere", Form({"4", "4"}, {"4"}),
         {5.859375, 1.5, 0, 0, 0, 0}},
        {"the highest place decides (7 in 1st and 5th)", Form({"", "", "7"}, {"7", "", "", "", "7"}),
         {0, 0, 2.25, 0, 0, 0}},
        {"the highest place decides (6 in 1st and 3rd)", Form({"", "", "", "", "", "6"}, {"6", "", "6"}),
         {0, 0, 0, 0, 0, 1.5}},
        {"an empty prediction scores nothing", Form({"", "2"}, {"2", "2"}), {0, 3.5, 0, 0, 0, 0}},
        {"texts are compared: 1 is not 12", Form({"1"}, {"12"}), {0, 0, 0, 0, 0, 0}},
        {"empty cells match nothing", Form({"", ""}, {"", ""}), {0, 0, 0, 0, 0, 0}},
        {"a row with an empty result still scores displaced", Form({"", "", "3"}, {"", "3"}),
         {0, 0, 1.75, 0, 0, 0}},  // finished 2nd, predicted 3rd: (2 + 6 - 1) / 4
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(rivin_pisteet(c.form.predictions, c.form.results, i), c.rows[i]) << "row " << i;
    }
}

TEST(Scoring, Totals) {
    Form first({"1", "2", "3", "4", "5", "6"}, {"2", "1", "3", "6", "5", "4"});
    EXPECT_EQ(ennuste_yhteensa(first.predictions), 25.5);
    EXPECT_EQ(first.points_total(), 16.75);

    // A driver predicted twice is forecast at both places: 5.859375 + 5.1875. In the points the
    // second row is only a displaced hit, 1.5.
    Form twice({"4", "4"}, {"4"});
    EXPECT_EQ(ennuste_yhteensa(twice.predictions), 11.046875);
    EXPECT_EQ(one_decimal(ennuste_yhteensa(twice.predictions)), "11.0");
    EXPECT_EQ(twice.points_total(), 7.359375);
    EXPECT_EQ(one_decimal(twice.points_total()), "7.4");

    // With every row an exact hit, points and forecasts add the same six values, so both totals
    // show the same text.
    Form all26({"26", "26", "26", "26", "26", "26"}, {"26", "26", "26", "26", "26", "26"});
    EXPECT_EQ(one_decimal(ennuste_yhteensa(all26.predictions)), "2937.1");
    EXPECT_EQ(one_decimal(all26.points_total()), "2937.1");

    Form none({});
    EXPECT_EQ(ennuste_yhteensa(none.predictions), 0.0);
}
