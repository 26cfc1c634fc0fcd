// The scores are written without printf on the key path; here they are
// held to exactly what "%6.1f" and "%8.1f" give for every value the form
// can show.
#include "kurvio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string ours(int width, double v) {
    char b[32];
    pisteteksti(b, sizeof b, width, v);
    return b;
}

std::string printf_text(int width, double v) {
    char b[32];
    snprintf(b, sizeof b, "%*.1f", width, v);
    return b;
}

// Every value a place row can show: each driver's forecast at each place,
// a displaced hit's points for each pair of places, and no points.
std::vector<double> row_values() {
    std::vector<double> v = {0.0};
    for (int place = 1; place <= kPlaces; ++place) {
        for (int driver = 1; driver <= 26; ++driver) v.push_back(pisteet(place, driver));
        for (int finish = 1; finish <= kPlaces; ++finish) v.push_back(vpisteet(finish, place));
    }
    return v;
}

// The highest a total can reach: each row's highest value, added in row
// order (adding is monotone, so no sum of lower values goes above it).
double highest_total() {
    double total = 0.0;
    for (int place = 1; place <= kPlaces; ++place) {
        double most = 0.0;
        for (int driver = 1; driver <= 26; ++driver) most = std::max(most, pisteet(place, driver));
        for (int finish = 1; finish <= kPlaces; ++finish) most = std::max(most, vpisteet(finish, place));
        total += most;
    }
    return total;
}

}  // namespace

TEST(ScoreText, EveryRowValueAsPrintfWritesIt) {
    for (double v : row_values()) {
        EXPECT_EQ(ours(6, v), printf_text(6, v)) << v;
        EXPECT_EQ(ours(8, v), printf_text(8, v)) << v;
    }
}

// A total is 0 or at least 0.5 (the least row value above 0) and below
// highest_total(). Both writings are monotone in the value (each rounds the
// exact binary value), so they can only differ between two roundings'
// edges if they differ next to one: checking the doubles around every edge
// k/10 + 0.05 of that range, and each tie that a double holds exactly,
// covers every total the form can reach.
TEST(ScoreText, AroundEveryRoundingEdgeOfTheTotalsRange) {
    double smallest = 1e9;
    for (double v : row_values())
        if (v > 0) smallest = std::min(smallest, v);
    ASSERT_GE(smallest, 0.5);
    const double highest = highest_total();
    ASSERT_LT(highest, 3000.0);  // the totals' eight columns hold it
    int checked = 0;
    for (int k = 0; k / 10.0 <= highest + 1; ++k) {
        double edge = (2 * k + 1) / 20.0;  // the double nearest k/10 + 0.05
        double v = edge;
        for (int i = 0; i < 3; ++i) v = std::nextafter(v, 0.0);
        for (int i = 0; i < 7; ++i, v = std::nextafter(v, 1e9)) {
            if (v < 0.5) continue;
            ASSERT_EQ(ours(8, v), printf_text(8, v)) << std::hexfloat << v;
            ASSERT_EQ(ours(6, v), printf_text(6, v)) << std::hexfloat << v;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200000);
    EXPECT_EQ(ours(8, 0.0), "     0.0");
}

// The reasoning above leans on the split being exact; totals the form
// really makes, drawn at random, are checked head-on besides.
TEST(ScoreText, TotalsOfRandomForms) {
    std::mt19937 random(20);
    std::uniform_int_distribution<int> cell(0, 26);  // 0: left empty
    for (int n = 0; n < 100000; ++n) {
        Cell predictions[kPlaces] = {}, results[kPlaces] = {};
        for (int i = 0; i < kPlaces; ++i) {
            if (int d = cell(random)) snprintf(predictions[i], sizeof(Cell), "%d", d);
            if (int d = cell(random) % 8) snprintf(results[i], sizeof(Cell), "%d", d);
        }
        double forecasts = ennuste_yhteensa(predictions), points = 0.0;
        for (int i = 0; i < kPlaces; ++i) points += rivin_pisteet(predictions, results, i);
        ASSERT_EQ(ours(8, forecasts), printf_text(8, forecasts)) << forecasts;
        ASSERT_EQ(ours(8, points), printf_text(8, points)) << points;
    }
}

TEST(ScoreText, TiesGoToEvenAndTheFieldWidens) {
    struct { int width; double v; const char* text; } cases[] = {
        {6, 0.25, "   0.2"}, {6, 0.75, "   0.8"}, {6, 1.75, "   1.8"}, {6, 2.25, "   2.2"},
        {6, 9.96, "  10.0"}, {6, 7.32421875, "   7.3"}, {8, 464.6, "   464.6"}, {1, 12.5, "12.5"},
        {6, 1e16, "10000000000000000.0"},  // beyond the form's values: printf's own text
    };
    for (auto& c : cases) EXPECT_EQ(ours(c.width, c.v), c.text) << c.v;
}
