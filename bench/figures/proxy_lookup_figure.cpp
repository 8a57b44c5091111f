#include <string>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "bench/support/first_request_listener.h"
#include "tests/support/desktop/desktop_proxy_settings.h"
#include "tests/support/desktop/pac_server.h"
#include "tests/support/desktop/private_names.h"

namespace corvane::bench {
namespace {

using testing::DesktopProxySettings;

// A name of the benchmark's own for the origin: a loopback address is never looked up.
constexpr const char* benchHost = "corvane-bench.test";
constexpr int lookupPairs = 11;

// Nothing of the benchmark's own session may choose a desktop or a proxy for the installer.
const std::vector<std::string> noSession = {
    "XDG_CURRENT_DESKTOP=", "DESKTOP_SESSION=", "KDE_FULL_SESSION=", "https_proxy=", "HTTPS_PROXY=",
    "http_proxy=",          "all_proxy=",       "ALL_PROXY=",        "no_proxy=",    "NO_PROXY="};

// The desktop's session variables, and no other desktop or proxy variable of the benchmark's.
std::vector<std::string> sessionOf(const DesktopProxySettings& desktop, bool withDesktop = true) {
  std::vector<std::string> environment;
  for (const std::string& entry : noSession) {
    if (!withDesktop || entry != "XDG_CURRENT_DESKTOP=") {
      environment.push_back(entry);
    }
  }
  for (const std::string& entry : desktop.environment()) {
    if (withDesktop || entry.rfind("XDG_CURRENT_DESKTOP=", 0) != 0) {
      environment.push_back(entry);
    }
  }
  return environment;
}

std::vector<double> differences(const Pairs& pairs) {
  std::vector<double> milliseconds;
  for (std::size_t index = 0; index < pairs.ours.size(); ++index) {
    milliseconds.push_back((pairs.ours[index] - pairs.reference[index]) * 1000);
  }
  return milliseconds;
}

std::string inMilliseconds(const std::vector<double>& seconds) {
  return std::to_string(static_cast<int>(median(seconds) * 1000 + 0.5)) + " ms";
}

}  // namespace

void proxyLookupFigure(BenchWorld& world) {
  const testing::PrivateNames names({benchHost});
  if (!names.available()) {
    printNote("proxy-lookup not measured: " + names.problem());
    return;
  }
  FirstRequestListener listener;
  const std::string port = std::to_string(listener.port());
  const std::string origin = "https://" + std::string(benchHost) + ":" + port;
  const std::string loopback = "https://127.0.0.1:" + port;
  const auto applications = world.freshFolder("proxy-lookup-Applications");
  const auto temporary = world.freshFolder("proxy-lookup-tmp");

  // No setting: a session without a desktop, where libproxy answers direct. Manual: GNOME's
  // settings name the listener as the proxy. PAC: GNOME's automatic setting with a PAC file on a
  // local server that names it.
  DesktopProxySettings none(DesktopProxySettings::Desktop::gnome);
  const std::vector<std::string> noSetting = sessionOf(none, false);
  DesktopProxySettings manual(DesktopProxySettings::Desktop::gnome);
  manual.manual("127.0.0.1", static_cast<std::uint16_t>(listener.port()));
  testing::PacServer pac(testing::pacScriptReturning("PROXY 127.0.0.1:" + port + "; DIRECT"));
  DesktopProxySettings automatic(DesktopProxySettings::Desktop::gnome);
  automatic.automatic(pac.address());

  // From the start to the first bytes at the listener: the TLS hello, or the proxy's CONNECT.
  auto untilFirstRequest = [&](const std::string& from, std::vector<std::string> environment) {
    environment.push_back("TMPDIR=" + temporary.string());
    ChildProcess child(
        {world.tools().headless.string(), "--origin", from, "--storage", from, "--ca",
         world.trustFile().string(), "--applications", applications.string(), "--attempts", "1"},
        environment, false);
    const auto arrived = listener.awaitFirstBytes(std::chrono::seconds(10));
    child.kill();
    child.wait();
    if (!arrived) {
      throw std::runtime_error("corvane-headless sent no request to " + from);
    }
    return std::chrono::duration<double>(*arrived - child.started()).count();
  };
  auto withoutSetting = [&] { return untilFirstRequest(origin, noSetting); };
  const Pairs gnome = interleavedPairs(
      world.shape(), [&] { return untilFirstRequest(origin, sessionOf(manual)); }, withoutSetting,
      lookupPairs);
  const Pairs script = interleavedPairs(
      world.shape(), [&] { return untilFirstRequest(origin, sessionOf(automatic)); },
      withoutSetting, lookupPairs);
  const Pairs loopbackPairs = interleavedPairs(
      world.shape(), withoutSetting, [&] { return untilFirstRequest(loopback, noSetting); },
      lookupPairs);
  printValue(world.shape(), "proxy-lookup-gnome-manual", differences(gnome), "ms", 50);
  printValue(world.shape(), "proxy-lookup-pac", differences(script), "ms", 50);
  printNote("proxy-lookup: first request after " + inMilliseconds(gnome.ours) +
            " with GNOME's manual proxy, " + inMilliseconds(script.ours) + " with a PAC file, " +
            inMilliseconds(gnome.reference) + " with no setting, " +
            inMilliseconds(loopbackPairs.reference) +
            " to a loopback origin (no lookup); values: more than no setting");
}

}  // namespace corvane::bench
