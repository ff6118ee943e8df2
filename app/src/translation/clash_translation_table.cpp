/*
 * Supplies the tables that the translation lookup reads, one hash for English and one for Chinese.
 * Two literal tables start them off; buildTables() then gives English an entry for each key that
 * only Chinese has, and finally writes the rows of screenTextRows() into both. keys() does this
 * once and keeps the result, so choosing another locale only changes which table is read.
 * Parameters stay in the texts as marks such as "@name", which ClashTranslations::fillParams()
 * replaces after the lookup.
 */
#include "translation/clash_translation.h"
#include "translation/clash_translation_rows.h"

// Keys are English phrases or the Chinese texts of the screens; keys whose
// English text never had its own wording map to themselves. Both tables hold
// the same keys.
namespace {

// Keys are matched whole and with their case, so "Download" and "Download speed" are separate
// entries. Changing a key, even its spelling or final dot, cuts it off from callers that pass the
// old text. Changing the text on the right is harmless to them as long as the "@" marks keep their
// names.
ClashTranslations::Table englishTable()
{
    // Texts with a parameter need their own wording, because the key has no mark: "Download speed"
    // is looked up as "Download: @speed", and a speed of "3 MB/s" makes it "Download: 3 MB/s".
    // Without the row the bare key would show and the value would be lost.
    return {
        {u"http_port"_qs, u"http_port"_qs},
        {u"socks_port"_qs, u"socks_port"_qs},
        {u"allow_lan"_qs, u"allow_lan"_qs},
        {u"mode"_qs, u"mode"_qs},
        {u"log_level"_qs, u"log_level"_qs},
        {u"proxies"_qs, u"proxies"_qs},
        {u"Settings"_qs, u"Settings"_qs},
        {u"Test Delay"_qs, u"Test Delay"_qs},
        {u"Current using"_qs, u"Current using @name"_qs},
        {u"clash is running as system proxy now. Enjoy."_qs,
         u"clash is running as system proxy now. Enjoy."_qs},
        {u"No Logs currently / Connecting to clash log daemon..."_qs,
         u"No Logs currently / Connecting to clash log daemon..."_qs},
        {u"Log is running. Any logs will show below."_qs,
         u"Log is running. Any logs will show below."_qs},
        {u"Update and apply settings success!"_qs, u"Update and apply settings success!"_qs},
        {u"Update failed, please retry!"_qs, u"Update failed, please retry!"_qs},
        {u"Updating"_qs, u"Updating"_qs},
        {u"set clash as system proxy"_qs, u"set clash as system proxy"_qs},
        {u"No Proxies"_qs, u"No Proxies"_qs},
        {u"Select a profile to show proxies."_qs, u"Select a profile to show proxies."_qs},
        {u"switch to name success."_qs, u"switch to @name success."_qs},
        {u"Proxy"_qs, u"Proxy"_qs},
        {u"Profile"_qs, u"Profile"_qs},
        {u"Setting"_qs, u"Setting"_qs},
        {u"Log"_qs, u"Log"_qs},
        {u"About"_qs, u"About"_qs},
        {u"Download"_qs, u"Download"_qs},
        {u"Upload"_qs, u"Upload"_qs},
        {u"add a subcription link."_qs, u"add a subcription link."_qs},
        {u"update subscription"_qs, u"update subscription"_qs},
        {u"Input a valid subscription link url"_qs, u"Input a valid subscription link url"_qs},
        {u"What is your config name"_qs, u"What is your config name"_qs},
        {u"Success"_qs, u"Success"_qs},
        {u"version:"_qs, u"version: @version"_qs},
        {u"Author:"_qs, u"Author: @name"_qs},
        {u"Download speed"_qs, u"Download: @speed"_qs},
        {u"Upload speed"_qs, u"Upload: @speed"_qs},
        {u"Already running."_qs, u"Already running."_qs},
        {u"clash is running or ports is in use"_qs, u"clash is running or ports is in use"_qs},
        {u"not a valid config file"_qs, u"not a valid config file"_qs},
        {u"Error"_qs, u"Error"_qs},
        {u"Is running"_qs, u"clash is now running."_qs},
        {u"Copy link"_qs, u"Copy link"_qs},
        {u"Connections"_qs, u"Connections"_qs},
        {u"No Connections"_qs, u"No Connections"_qs},
        {u"Close all connections"_qs, u"Close all connections"_qs},
        {u"Close"_qs, u"Close"_qs},
        {u"Cannot use this special name"_qs, u"Cannot use this special name"_qs},
        {u"Open config folder"_qs, u"Open config folder"_qs},
        {u"Payment success, please logout and login again"_qs,
         u"Payment success, please logout and login again to use the latest subscription"_qs},
        {u"Network connection issue, please try again after toggling proxy"_qs,
         u"Network connection issue, please try again after toggling proxy on/off"_qs},
    };
}

// Must hold every key of englishTable(), since buildTables() copies missing keys from here to
// English and not the other way. A key absent here would show as itself in a Chinese locale:
// lookup() does not turn to English when the language has a table.
ClashTranslations::Table chineseTable()
{
    // A mark must be spelled as in the English text, because parameters are matched by name and an
    // unmatched mark stays visible. Its place is free: "@name" opens the text for "switch to name
    // success." here but stands third in English. The rows from "set to default profile" on have
    // no counterpart in englishTable().
    return {
        {u"http_port"_qs, u"HTTP 端口"_qs},
        {u"socks_port"_qs, u"SOCKS 端口"_qs},
        {u"allow_lan"_qs, u"允许局域网连接"_qs},
        {u"mode"_qs, u"模式"_qs},
        {u"log_level"_qs, u"日志等级"_qs},
        {u"proxies"_qs, u"代理"_qs},
        {u"Settings"_qs, u"设置"_qs},
        {u"Test Delay"_qs, u"测试延迟"_qs},
        {u"Current using"_qs, u"正在使用@name"_qs},
        {u"clash is running as system proxy now. Enjoy."_qs,
         u"clash 已作为系统代理运行，尽情使用吧。"_qs},
        {u"No Logs currently / Connecting to clash log daemon..."_qs,
         u"暂无日志 / 正在连接 clash 日志服务..."_qs},
        {u"Log is running. Any logs will show below."_qs, u"日志已开启，新的日志将显示在下方。"_qs},
        {u"Update and apply settings success!"_qs, u"更新并应用设置成功！"_qs},
        {u"Update failed, please retry!"_qs, u"更新失败，请重试！"_qs},
        {u"Updating"_qs, u"正在更新"_qs},
        {u"set clash as system proxy"_qs, u"将 clash 设为系统代理"_qs},
        {u"No Proxies"_qs, u"没有代理"_qs},
        {u"Select a profile to show proxies."_qs, u"请选择一个配置以显示代理。"_qs},
        {u"switch to name success."_qs, u"@name 设置成功"_qs},
        {u"Proxy"_qs, u"代理"_qs},
        {u"Profile"_qs, u"配置"_qs},
        {u"Setting"_qs, u"设置"_qs},
        {u"Log"_qs, u"日志"_qs},
        {u"About"_qs, u"关于"_qs},
        {u"Download"_qs, u"下载"_qs},
        {u"Upload"_qs, u"上传"_qs},
        {u"add a subcription link."_qs, u"添加订阅链接。"_qs},
        {u"update subscription"_qs, u"更新订阅"_qs},
        {u"Input a valid subscription link url"_qs, u"请输入有效的订阅链接"_qs},
        {u"What is your config name"_qs, u"请输入配置名称"_qs},
        {u"Success"_qs, u"成功"_qs},
        {u"version:"_qs, u"版本: @version"_qs},
        {u"Author:"_qs, u"作者: @name"_qs},
        {u"Download speed"_qs, u"下载: @speed"_qs},
        {u"Upload speed"_qs, u"上传: @speed"_qs},
        {u"Already running."_qs, u"已在运行。"_qs},
        {u"clash is running or ports is in use"_qs, u"clash 正在运行或端口已被占用"_qs},
        {u"not a valid config file"_qs, u"不是有效的配置文件"_qs},
        {u"Error"_qs, u"错误"_qs},
        {u"Is running"_qs, u"CorvelPro正在运行"_qs},
        {u"Copy link"_qs, u"复制链接"_qs},
        {u"Connections"_qs, u"连接"_qs},
        {u"No Connections"_qs, u"没有连接"_qs},
        {u"Close all connections"_qs, u"关闭所有连接"_qs},
        {u"Close"_qs, u"关闭"_qs},
        {u"Cannot use this special name"_qs, u"不能使用这个特殊名称"_qs},
        {u"Open config folder"_qs, u"打开配置文件夹"_qs},
        {u"Payment success, please logout and login again"_qs,
         u"支付成功，请重新登录以使用最新的订阅"_qs},
        {u"Network connection issue, please try again after toggling proxy"_qs,
         u"网络连接问题，请尝试开/关代理后重试"_qs},
        {u"set to default profile"_qs, u"设为默认配置"_qs},
        {u"already default profile"_qs, u"已是默认配置"_qs},
        {u"delete this profile"_qs, u"删除此配置"_qs},
        {u"switch to this profile"_qs, u"切换到此配置"_qs},
        {u"DELETE"_qs, u"删除"_qs},
        {u"Cancel"_qs, u"取消"_qs},
        {u"update yaml config success!"_qs, u"更新 YAML 配置成功！"_qs},
        {u"update yaml config failed! Please check yaml file."_qs,
         u"更新 YAML 配置失败！请检查 YAML 文件。"_qs},
        {u"You can't delete a profile which is in use!"_qs, u"不能删除正在使用的配置！"_qs},
        {u"Please switch to another profile first"_qs, u"请先切换到其他配置"_qs},
        {u"No profile, please add profiles by ADD button below."_qs,
         u"没有配置，请通过下方的添加按钮添加配置。"_qs},
        {u"check for update"_qs, u"检查更新"_qs},
        {u"Enable IPv6"_qs, u"启用 IPv6"_qs},
        {u"System"_qs, u"系统"_qs},
        {u"Set as system proxy"_qs, u"设为系统代理"_qs},
        {u"Start with system"_qs, u"开机启动"_qs},
        {u"Hide window when start clash"_qs, u"启动 clash 时隐藏窗口"_qs},
        {u"direct"_qs, u"直连"_qs},
        {u"rule"_qs, u"规则"_qs},
        {u"global"_qs, u"全局"_qs},
        {u"Mixed proxy port"_qs, u"混合代理端口"_qs},
        {u"Enter custom port for mixed proxy port"_qs, u"输入混合代理的自定义端口"_qs},
        {u"Enter custom port for redir proxy port"_qs, u"输入重定向代理的自定义端口"_qs},
        {u"no a valid port"_qs, u"不是有效的端口"_qs},
        {u"Redir proxy port"_qs, u"重定向代理端口"_qs},
        {u"HTTP proxy port"_qs, u"HTTP 代理端口"_qs},
        {u"Enter custom port for HTTP proxy port"_qs, u"输入 HTTP 代理的自定义端口"_qs},
        {u"Socks5 proxy port"_qs, u"Socks5 代理端口"_qs},
        {u"Enter custom port for Socks5 proxy port"_qs, u"输入 Socks5 代理的自定义端口"_qs},
        {u"Loading"_qs, u"加载中"_qs},
        {u"Proxy mode"_qs, u"代理模式"_qs},
        {u"Show clash"_qs, u"显示 clash"_qs},
        {u"Exit clash"_qs, u"退出 clash"_qs},
        {u"click to set clash as system proxy"_qs, u"点击将 clash 设为系统代理"_qs},
        {u"Not system proxy yet."_qs, u"尚未设为系统代理。"_qs},
        {u"Unset system proxy"_qs, u"取消系统代理"_qs},
        {u"click to reset system proxy"_qs, u"点击重置系统代理"_qs},
        {u"System proxy now."_qs, u"已设为系统代理。"_qs},
        {u"Dark Theme"_qs, u"深色主题"_qs},
        {u"Test complete."_qs, u"测试完成。"_qs},
        {u"Set update interval"_qs, u"设置更新间隔"_qs},
        {u"Your profile contains RULE-SET which needs to convert to the profile supported by open source clash"_qs,
         u"您的配置包含 RULE-SET，需要转换为开源版 clash 支持的配置"_qs},
        {u"Continue anyway"_qs, u"仍然继续"_qs},
        {u"OK"_qs, u"好的"_qs},
        {u"Convert profile"_qs, u"转换配置"_qs},
        {u"Converting"_qs, u"正在转换"_qs},
    };
}

QHash<QString, ClashTranslations::Table> buildTables()
{
    ClashTranslations::Table english = englishTable();
    ClashTranslations::Table chinese = chineseTable();
    // The settings texts that only had a Chinese row read as their English key.
    for (auto it = chinese.cbegin(); it != chinese.cend(); ++it) {
        // Without this test the key would overwrite real English wording: "Current using" would
        // lose its "@name", while "direct", found only in the Chinese table, simply maps to
        // "direct". The loop walks one hash and inserts into the other, so its iterators stay
        // valid.
        if (!english.contains(it.key()))
            english.insert(it.key(), it.key());
    }
    // Each row goes into both hashes, which keeps their key sets equal. insert() replaces, so a
    // row whose key is also in a literal table wins in both languages, and of two rows with the
    // same key the later one wins.
    for (const TranslationRow& row : screenTextRows()) {
        english.insert(row.key, row.english);
        chinese.insert(row.key, row.chinese);
    }
    // lookup() relies on the form of these names: it compares them with language, "_" and country,
    // asks for "en_US" by name as the fallback, and finds zh_CN for zh_TW through the prefix
    // "zh_". With a second table for one language, a third country would read whichever QHash
    // happens to visit first, as its order is unspecified.
    return {{u"en_US"_qs, english}, {u"zh_CN"_qs, chinese}};
}

} // namespace

const QHash<QString, ClashTranslations::Table>& ClashTranslations::keys()
{
    // Built at the first call and not at program start, so it does not depend on the order in
    // which static objects of other sources are set up. Being const afterwards, it lets lookup()
    // hold iterators and references into it.
    static const QHash<QString, Table> tables = buildTables();
    return tables;
}
