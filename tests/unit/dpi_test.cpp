// The form's design scaled to a display's DPI: pure arithmetic, rounded as the system rounds.
#include "ui/dpi.h"

#include <gtest/gtest.h>

namespace {

TEST(DpiScaling, FormRowsAndSizeLimitsScaleAsTheSystemRounds) {
    // Places and sizes of form rows (按钮2, 分组框2, 标签1), the size limits, the label column.
    const int design[] = {664, 424, 112, 32, 323, -3, 457, 408, 7, 217, 56, 16, 800, 444, 280};
    const struct {
        int dpi;
        int scaled[15];
    } cases[] = {
        {96, {664, 424, 112, 32, 323, -3, 457, 408, 7, 217, 56, 16, 800, 444, 280}},
        {120, {830, 530, 140, 40, 404, -4, 571, 510, 9, 271, 70, 20, 1000, 555, 350}},
        {144, {996, 636, 168, 48, 485, -5, 686, 612, 11, 326, 84, 24, 1200, 666, 420}},
        {192, {1328, 848, 224, 64, 646, -6, 914, 816, 14, 434, 112, 32, 1600, 888, 560}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < std::size(design); ++i) {
            EXPECT_EQ(ui::ScaleForDpi(design[i], c.dpi), c.scaled[i]) << design[i] << " at " << c.dpi << " DPI";
        }
    }
    // Exactly as MulDiv rounds, halves away from zero, over every length of the form and more.
    for (int dpi : {72, 96, 108, 120, 144, 168, 192, 240, 288})
        for (int value = -100; value <= 2000; ++value)
            ASSERT_EQ(ui::ScaleForDpi(value, dpi), MulDiv(value, dpi, ui::kDesignDpi)) << value << " at " << dpi;
}

}  // namespace
