/*
 * Declares the publishing options and carries their values into PollOptions in two steps around
 * the parse. addPublishOptions binds the options to strings, and finishPublishOptions, called
 * after parsing, fills in the defaults and parsed addresses. CLI11 writes through the bound
 * references during the parse, so `texts` and `options` must live until then.
 */
#include "cli/publish_options.h"

namespace kvnt::cli {

void addPublishOptions(CLI::App& poll, PublishTexts& texts, PollOptions& options, CLI::Option* mqtt) {
    texts.discovery =
        poll.add_option("--mqtt-discovery", texts.discoveryPrefix,
                        "announce each reading to Home Assistant under PREFIX (default: homeassistant), "
                        "with availability on <topic prefix>/<id>/availability")
            ->expected(0, 1)
            ->needs(mqtt)
            ->check([](const std::string& prefix) { return topicPrefixProblem(prefix); });
    // `needs` takes the discovery option's pointer, so that option has to be added first.
    poll.add_option("--name", options.discovery.name,
                    "the device's name in Home Assistant and its unique ids (<name>_<id>_<reading>)")
        ->needs(texts.discovery)
        ->capture_default_str()
        ->check([](const std::string& name) { return deviceNameProblem(name); });
    poll.add_option("--metrics", texts.metrics,
                    "serve /metrics for Prometheus on ADDRESS:PORT ([IPv6]:PORT; :PORT or PORT: on "
                    "127.0.0.1)")
        ->check([](const std::string& text) {
            // The check only validates; its parsed result is dropped and finishPublishOptions
            // parses again into the real options.
            MetricsOptions scratch;
            return parseMetricsAddress(text, scratch);
        });
}

std::string finishPublishOptions(const PublishTexts& texts, PollOptions& options) {
    // The count tells a bare --mqtt-discovery, which takes the default prefix, from one not given.
    if (texts.discovery && texts.discovery->count() > 0)
        options.discovery.prefix =
            texts.discoveryPrefix.empty() ? std::string(kDefaultDiscoveryPrefix) : texts.discoveryPrefix;
    if (!texts.metrics.empty())
        if (const std::string problem = parseMetricsAddress(texts.metrics, options.metrics); !problem.empty())
            return "--metrics: " + problem;
    return {};
}

} // namespace kvnt::cli
