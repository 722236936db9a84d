// The terminal front end in a real pseudo-terminal: the demo runs in tmux at 80 by 24, keys are sent
// as a person would type them, and the screen text is read back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(("{ " + command + "; } 2>/dev/null").c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

class TerminalTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = "tmux -L tavolin-uikit-test-" + std::to_string(getpid());
    run(tmux_ + " new-session -d -s demo -x 80 -y 24 " + std::string(TAVOLIN_UIKIT_DEMO));
  }
  void TearDown() override {
    if (!tmux_.empty()) run(tmux_ + " kill-server");
  }

  std::string screen() { return run(tmux_ + " capture-pane -p -t demo"); }
  void keys(const std::string& keys) { run(tmux_ + " send-keys -t demo " + keys); }
  // The screen once it shows every text (a capture may fall in the middle of a redraw), or as it was when
  // the wait ran out.
  std::string waitFor(std::initializer_list<std::string_view> texts) {
    std::string shown;
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
      shown = screen();
      if (std::ranges::all_of(texts,
                              [&](std::string_view text) { return shown.find(text) != std::string::npos; }))
        break;
      std::this_thread::sleep_for(20ms);
    }
    return shown;
  }
  std::string waitFor(std::string_view text) { return waitFor({text}); }

  std::string tmux_;
};

TEST_F(TerminalTmuxTest, APersonDrivesTheTestScreensFromTheKeyboard) {
  auto shown = waitFor({"Row 0", " Home", "[ Ask ]  [ Work ]  [ Next ]", "Tab move  Enter press"});
  EXPECT_THAT(shown, HasSubstr(" Home"));
  EXPECT_THAT(shown, HasSubstr("[ Ask ]  [ Work ]  [ Next ]"));
  EXPECT_THAT(shown, HasSubstr("Tab move  Enter press"));

  keys("Tab Tab Enter");
  shown = waitFor({"Enter Your Class Code", "[ Cancel ]  [ OK ]"});
  EXPECT_THAT(shown, HasSubstr("[ Cancel ]  [ OK ]"));
  keys("4 x 2 Tab Tab Enter");  // the number pad refuses the letter
  shown = waitFor("Code 42");
  EXPECT_THAT(shown, HasSubstr("Code 42"));
  EXPECT_THAT(shown, Not(HasSubstr("Enter Your Class Code")));

  keys("Tab Enter");  // Work: the overlay swallows the Escape sent while it shows
  shown = waitFor("Working...");
  EXPECT_THAT(shown, HasSubstr("Working..."));
  keys("Escape");
  shown = waitFor("Work done");
  EXPECT_THAT(shown, Not(HasSubstr("Working...")));
  EXPECT_THAT(shown, Not(HasSubstr("Background")));

  keys("Escape");
  EXPECT_THAT(waitFor("Background"), HasSubstr("Background"));

  keys("Tab Enter");  // Next: a segue performed by the button alone
  shown = waitFor({"Ask a question...", " Detail"});
  EXPECT_THAT(shown, HasSubstr(" Detail"));

  keys("C-c");
  for (auto waited = 0ms; waited < 5s && run(tmux_ + " has-session -t demo; echo $?") == "0\n";
       waited += 20ms) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(run(tmux_ + " has-session -t demo; echo $?"), "1\n");
}

}  // namespace
