// The panel inside the real shell windows on the headless backend, with
// scripted answers for the file browser and the coordinate-system picker.
#pragma once
#include "panel/geoproc_panel.h"
#include "tests/support/wkt_samples.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lqtest {

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Paints the main window and handles what the paint posted.
    void settle();
    // Clicks at panel client coordinates (press and release).
    void click_panel(int x, int y);
    void click_rect(const lq::Rect& r);
    void wheel(int delta);
    // Pumps until pred() holds or ms passed.
    bool wait_for(const std::function<bool()>& pred, int ms = 20000);
    lq::Rect run_rect() const;
    lq::Rect cancel_rect() const;
    int field_index(const std::string& label) const;
    lq::GeoprocField& field(const std::string& label);
    lq::PanelState& st() { return lq::panel_state(); }
    // The place of option `option` of field `slot` of a tool in the list its
    // form shows (a format this build cannot write is not listed), -1 where
    // it is not listed.
    static int shown_option(int32_t tool, int32_t slot, int32_t option);

public:
    // The browser answers with these paths once per call (front first);
    // an empty answer list cancels.
    static std::vector<std::vector<std::string>> file_answers;
    static std::vector<lq::FileBoxRequest> file_requests;
    static int32_t crs_answer;
    static int crs_calls;
    static int32_t crs_current;  // the code the last picker was opened with
};

}  // namespace lqtest
