/*
 * Collects the benchmark's figures as rows and prints them as a Markdown table. add stores a
 * measured value with its target, fail a reason why there is no value, and note plain text outside
 * the judgement. print and missed both ask met for the verdict, so the table and the count of
 * missed targets cannot disagree.
 */
#include "ResultTable.h"

#include <cstdio>

void ResultTable::add(const std::string &figure, const std::string &unit, double value,
                      double reference, Target target, double limit) {
    Row r;
    r.figure = figure;
    r.unit = unit;
    r.value = value;
    r.reference = reference;
    r.target = target;
    r.limit = limit;
    r.measured = true;
    mRows.push_back(r);
}

void ResultTable::fail(const std::string &figure, const std::string &reason) {
    Row r;
    r.figure = figure;
    r.text = reason;
    mRows.push_back(r);
}

void ResultTable::note(const std::string &figure, const std::string &text) {
    Row r;
    r.figure = figure;
    r.text = text;
    // Keeps the row out of missed and makes print leave its target columns empty.
    r.hasTarget = false;
    mRows.push_back(r);
}

bool ResultTable::met(const Row &r) {
    // A figure that could not be measured counts as missed, not as passed.
    if (!r.measured) return false;
    // With reference 50, a RatioAtMost limit of 1.2 allows up to 60, and a PlusAtMost limit of 5
    // up to 55. AtMost ignores the reference, which is then just shown. A value exactly on the
    // bound passes.
    switch (r.target) {
        case Target::RatioAtMost:
            return r.value <= r.limit * r.reference;
        case Target::RatioAtLeast:
            return r.value >= r.limit * r.reference;
        case Target::PlusAtMost:
            return r.value <= r.reference + r.limit;
        case Target::AtMost:
            return r.value <= r.limit;
    }
    return false;
}

std::string ResultTable::number(double v, const std::string &unit) {
    char buf[64];
    // Fewer decimals as values grow: 3.14159 prints as 3.14, 512.34 as 512.3 and 123456.7 as
    // 123457.
    if (v >= 100000)
        snprintf(buf, sizeof(buf), "%.0f", v);
    else if (v >= 100)
        snprintf(buf, sizeof(buf), "%.1f", v);
    else
        snprintf(buf, sizeof(buf), "%.2f", v);
    return std::string(buf) + (unit.empty() ? "" : " " + unit);
}

void ResultTable::print() const {
    printf("| figure | lumenard | reference | ratio | target | met |\n");
    printf("| --- | ---: | ---: | ---: | --- | --- |\n");
    for (const Row &r : mRows) {
        if (!r.hasTarget) {
            printf("| %s | %s | | | | |\n", r.figure.c_str(), r.text.c_str());
            continue;
        }
        if (!r.measured) {
            printf("| %s | not measured: %s | | | | no |\n", r.figure.c_str(), r.text.c_str());
            continue;
        }
        char ratio[32];
        // A zero reference prints as 0.00 instead of dividing by zero. The verdict does not depend
        // on this column, as met multiplies the reference and never divides by it.
        snprintf(ratio, sizeof(ratio), "%.2f", r.reference != 0 ? r.value / r.reference : 0.0);
        char target[64];
        switch (r.target) {
            case Target::RatioAtMost:
                snprintf(target, sizeof(target), "<= %.2f x", r.limit);
                break;
            case Target::RatioAtLeast:
                snprintf(target, sizeof(target), ">= %.2f x", r.limit);
                break;
            case Target::PlusAtMost:
                // The limit is an amount in the row's own unit here, unlike the bare factor of the
                // ratio targets.
                snprintf(target, sizeof(target), "<= ref + %s", number(r.limit, r.unit).c_str());
                break;
            case Target::AtMost:
                snprintf(target, sizeof(target), "<= %s", number(r.limit, r.unit).c_str());
                break;
        }
        printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(),
               number(r.value, r.unit).c_str(), number(r.reference, r.unit).c_str(), ratio, target,
               met(r) ? "yes" : "NO");
    }
    // Pushes the table out at once, even when standard output is a pipe or a file and therefore
    // buffered in blocks.
    fflush(stdout);
}

int ResultTable::missed() const {
    int n = 0;
    for (const Row &r : mRows) {
        if (r.hasTarget && !met(r)) ++n;
    }
    return n;
}
