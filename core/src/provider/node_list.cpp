#include "provider/node_list.h"

#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"
#include "provider/name_filter.h"

namespace clash::provider {
namespace {

using Nodes = std::vector<config::ProxyConfig>;

Result<YAML::Node> proxiesOf(std::string_view text)
{
    using R = Result<YAML::Node>;
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        return R::failure("it is not YAML (" + e.msg + ")");
    }
    const YAML::Node list = config::yaml::field(root, "proxies");
    if (!root.IsMap() || !list.IsSequence())
        return R::failure("it holds no \"proxies\" list");
    if (list.size() == 0)
        return R::failure("its \"proxies\" list is empty");
    return list;
}

} // namespace

Result<Nodes> readNodeList(std::string_view text, const std::string& provider,
                           const NameFilter& filter, config::LoadReport& report)
{
    auto list = proxiesOf(text);
    if (!list)
        return Result<Nodes>::failure("not a node list: " + list.error());
    Nodes nodes;
    size_t position = 0;
    size_t readable = 0;
    for (const YAML::Node& item : list.value()) {
        ++position;
        // One node at a time, so that one bad node leaves the others.
        YAML::Node single(YAML::NodeType::Sequence);
        single.push_back(item);
        auto read = config::detail::readProxies(single);
        if (!read) {
            report.warn("proxy provider " + config::quoted(provider) + ": node " +
                        std::to_string(position) + " left out: " + read.error());
            continue;
        }
        readable += read->size();
        for (auto& node : read.value()) {
            if (!filter.accepts(node.name))
                continue;
            node.provider = provider;
            nodes.push_back(std::move(node));
        }
    }
    if (readable == 0)
        return Result<Nodes>::failure("not a node list: none of its nodes can be read");
    return nodes;
}

} // namespace clash::provider
