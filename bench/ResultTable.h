#pragma once
// The rows of one benchmark run: lumenard's figure, the reference's, their
// ratio and whether the target holds; printed as a Markdown table.

#include <string>
#include <vector>

class ResultTable {
  public:
    enum class Target {
        RatioAtMost,   // value <= limit * reference
        RatioAtLeast,  // value >= limit * reference
        PlusAtMost,    // value <= reference + limit
        AtMost,        // value <= limit, the reference shown for context
    };

    // A measured row; reference names what the reference column holds.
    void add(const std::string &figure, const std::string &unit, double value, double reference,
             Target target, double limit);
    // A row whose measurement failed: printed with the reason, counted as missed.
    void fail(const std::string &figure, const std::string &reason);
    // A figure without a target, for context.
    void note(const std::string &figure, const std::string &text);

    void print() const;
    // Number of rows whose target was missed or that could not be measured.
    int missed() const;

  private:
    struct Row {
        std::string figure;
        std::string unit;
        double value = 0;
        double reference = 0;
        Target target = Target::RatioAtMost;
        double limit = 0;
        bool measured = false;
        bool hasTarget = true;
        std::string text;  // failure reason or note
    };
    static bool met(const Row &row);
    static std::string number(double v, const std::string &unit);

    std::vector<Row> mRows;
};
