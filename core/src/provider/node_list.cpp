#include "provider/node_list.h"

#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"
#include "config/yaml_tree.h"
#include "provider/name_filter.h"

namespace clash::provider {
namespace {

using Nodes = std::vector<config::ProxyConfig>;

// The "proxies" list of a document, or why the document has none.
Result<const config::yaml::Value*> proxiesOf(const config::yaml::Document& document)
{
    using R = Result<const config::yaml::Value*>;
    const auto* root = document.root();
    const auto* list = config::yaml::field(root, "proxies");
    if (!root || !root->isMap() || !list || !list->isSequence())
        return R::failure("it holds no \"proxies\" list");
    if (list->items.empty())
        return R::failure("its \"proxies\" list is empty");
    return list;
}

} // namespace

Result<Nodes> readNodeList(std::string_view text, const std::string& provider,
                           const NameFilter& filter, config::LoadReport& report)
{
    // Read as a profile's own nodes are: merge keys applied, alias bombs
    // refused, nodes that cannot be read left out with the reason.
    config::Profile read;
    auto document = config::yaml::Document::read(text, read.report);
    if (!document)
        return Result<Nodes>::failure("not a node list: it is not YAML (" + document.error() + ")");
    const auto list = proxiesOf(*document.value());
    if (!list)
        return Result<Nodes>::failure("not a node list: " + list.error());
    config::detail::readProxies(list.value(), *document.value(), read);
    for (const auto& warning : read.report.warnings)
        report.warn("proxy provider " + config::quotedText(provider) + ": " + warning);
    if (read.proxies.empty())
        return Result<Nodes>::failure("not a node list: none of its nodes can be read");
    Nodes nodes;
    for (auto& node : read.proxies) {
        if (!filter.accepts(node.name))
            continue;
        node.provider = provider;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

} // namespace clash::provider
