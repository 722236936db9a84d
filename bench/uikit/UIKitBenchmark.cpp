// Storyboard loading, table reloads and terminal redraws, each beside a baseline of the work under it.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/foundation/JSON.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Storyboard.h"
#include "platform/uikit/TableViewController.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/terminal/TerminalRenderer.h"
#include "platform/uikit/terminal/TextCanvas.h"

namespace {

using namespace platform;

// Builds 12 rows, each a label and a button at y = i * 30 (0 to 330), then a text field at y =
// 400, giving 25 subviews. Every label and button entry ends in a comma, so the final text field
// closes the list.
std::string viewJSON(int scene) {
  std::string views;
  for (int i = 0; i < 12; ++i) {
    const std::string y = std::to_string(i * 30);
    views += R"({"kind": "label", "frame": [10, )" + y + R"(, 140, 20], "text": "Label )" +
             std::to_string(i) + R"(", "textColor": [0.3, 0.3, 0.3]},)";
    views += R"({"kind": "button", "frame": [160, )" + y +
             R"(, 140, 20], "title": "Button", "actions": [{"selector": "tap:"}]},)";
  }
  views += R"({"kind": "textField", "frame": [10, 400, 300, 30], "placeholder": "Type here"})";
  // Every third scene embeds the next two, as the screens embed lists and footers.
  if (scene % 3 == 0) {
    views += R"(, {"kind": "container", "frame": [0, 440, 320, 60], "embed": "scene)" +
             std::to_string(scene + 1) + R"("})";
    views += R"(, {"kind": "container", "frame": [0, 500, 320, 60], "embed": "scene)" +
             std::to_string(scene + 2) + R"("})";
  }
  return R"({"kind": "view", "backgroundColor": "#f3f3f3", "gestures": [{"kind": "tap", "selector": "tap:"}], "subviews": [)" +
         views + "]}";
}

// Fifteen scenes built once. Each scene's "next" segue points to (i + 1) % 15, so scene14 leads
// back to scene0.
const std::string& fifteenScenes() {
  static const std::string text = [] {
    std::string scenes;
    for (int i = 0; i < 15; ++i) {
      if (i) scenes += ",";
      scenes += R"({"identifier": "scene)" + std::to_string(i) + R"(", "class": "Bench.Screen", "view": )" +
                viewJSON(i) + R"(, "segues": [{"identifier": "next", "destination": "scene)" +
                std::to_string((i + 1) % 15) + R"("}]})";
    }
    return R"({"initialScene": "scene0", "scenes": [)" + scenes + "]}";
  }();
  return text;
}

class BenchScreen : public ViewController {
 public:
  explicit BenchScreen(Passkey key) : ViewController(key) {
    // Registers a no-op for "tap:", the selector named by every button action and by the root tap
    // gesture.
    exposeSelector("tap:", [] {});
  }
};

class Rows : public TableViewController {
 public:
  Rows(Passkey key, long count) : TableViewController(key), count_(count) {}
  // count_ rows in every section, with the count taken from the benchmark argument.
  long tableViewNumberOfRowsInSection(TableView&, long) override { return count_; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table,
                                                                const IndexPath& path) override {
    auto cell = table.dequeueReusableCellWithIdentifier("row");
    // A new subtitle cell is made only when no "row" cell is available for reuse.
    if (!cell) cell = make<TableViewCell>(TableViewCell::Style::kSubtitle, "row");
    cell->textLabel()->setText("Row " + std::to_string(path.row));
    cell->detailTextLabel()->setText("detail");
    return cell;
  }

 private:
  long count_;
};

void BM_StoryboardParseOnly(benchmark::State& state) {
  // Parses only, with no controllers or views; it shows what share of the storyboard load is JSON
  // work.
  for (auto _ : state) benchmark::DoNotOptimize(JSON::parse(fifteenScenes()));
}
BENCHMARK(BM_StoryboardParseOnly);

// Every scene's controller made and its view loaded, embeds included.
void BM_StoryboardLoadFifteenScenes(benchmark::State& state) {
  // The class name "Bench.Screen" used in every scene is registered before any storyboard is
  // built.
  Storyboard::registerViewControllerClass<BenchScreen>("Bench.Screen");
  for (auto _ : state) {
    auto storyboard = Storyboard::storyboardWithJSON(fifteenScenes(), "Bench");
    for (const auto& identifier : storyboard->sceneIdentifiers()) {
      // Calling view() makes each controller load its view, embeds included.
      benchmark::DoNotOptimize(storyboard->instantiateViewControllerWithIdentifier(identifier)->view());
    }
  }
}
BENCHMARK(BM_StoryboardLoadFifteenScenes);

void BM_TableReload(benchmark::State& state) {
  // Takes 10 or 1,000 rows from Arg. One untimed reload comes first, so the timed reloads start
  // from an already-loaded table.
  auto rows = Responder::make<Rows>(state.range(0));
  auto table = rows->tableView();
  table->reloadData();
  for (auto _ : state) table->reloadData();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableReload)->Arg(10)->Arg(1000);

std::shared_ptr<Window> busyScreen() {
  Storyboard::registerViewControllerClass<BenchScreen>("Bench.Screen");
  auto storyboard = Storyboard::storyboardWithJSON(fifteenScenes(), "Bench");
  auto window = Responder::make<Window>(Screen::mainScreen().bounds());
  // The window's root is the initial scene, scene0, which embeds scene1 and scene2.
  window->setRootViewController(storyboard->instantiateInitialViewController());
  window->makeKeyAndVisible();
  return window;
}

void BM_CanvasWriteOnly(benchmark::State& state) {
  // Baseline: 24 lines of fixed text written into an 80 by 24 canvas, with no view tree involved.
  TextCanvas canvas(80, 24);
  for (auto _ : state) {
    canvas.clear();
    for (int y = 0; y < 24; ++y)
      canvas.put(1, y, "Label 1   [ Button ]   Label 2   [ Button ]   [Type here          ]");
    benchmark::DoNotOptimize(canvas.at(0, 0));
  }
}
BENCHMARK(BM_CanvasWriteOnly);

void BM_TerminalRedrawBusyScreen(benchmark::State& state) {
  auto window = busyScreen();
  // The renderer and canvas are made once; each iteration renders the whole busy screen into the
  // same canvas.
  TerminalRenderer renderer(window);
  TextCanvas canvas(80, 24);
  for (auto _ : state) {
    renderer.render(canvas);
    benchmark::DoNotOptimize(canvas.at(0, 0));
  }
}
BENCHMARK(BM_TerminalRedrawBusyScreen);

}  // namespace

// BENCHMARK_MAIN supplies main(), which runs every benchmark registered in this file.
BENCHMARK_MAIN();
