/*
 * Holds the demo panel's page as one string, markup, styles and script together. On load and on
 * each hash change the script's route function clears the view, fetches the user's info and then
 * draws the view the hash names. If that first request fails, it shows the signed-out card and
 * goes no further. The api helper sends the stored token with each request and returns the
 * answer's "data" member, or throws with the server's message, which route shows as an error card.
 */
#include "web_page.h"

namespace corvel::demo {
namespace {

// The hash is cut at "?" before it is matched, so "#/order?payment_success=T1" still opens the
// order list; that is the hash a purchase sets, and the change itself triggers the redraw. Buying
// runs in order, since checkout needs the trade number that save returns. The button is disabled
// first so that a second click cannot place another order, and is enabled again only on failure. A
// plan is sold by "month_price" unless that is null, then by "onetime_price".
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvel Demo Panel</title>
<style>
body { font-family: sans-serif; margin: 0; background: #f4f6fa; color: #222; }
header { background: #2d5bd7; color: #fff; padding: 12px 20px; display: flex; justify-content: space-between; }
main { padding: 20px; max-width: 720px; margin: auto; }
.card { background: #fff; border-radius: 8px; padding: 16px; margin-bottom: 12px; box-shadow: 0 1px 3px #0002; }
button { background: #2d5bd7; color: #fff; border: 0; border-radius: 4px; padding: 8px 20px; font-size: 15px; cursor: pointer; }
table { width: 100%; border-collapse: collapse; } td, th { padding: 4px 8px; border-bottom: 1px solid #eee; text-align: left; }
.error { color: #c62828; } .ok { color: #2e7d32; }
</style>
</head>
<body>
<header><strong>Corvel Demo Panel</strong><span id="account">未登录</span></header>
<main id="view"></main>
<script>
'use strict';
const view = document.getElementById('view');

function token() { return window.localStorage.getItem('authorization') || ''; }

async function api(path, options) {
  const init = Object.assign({ headers: {} }, options || {});
  init.headers['Authorization'] = token();
  if (init.body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(init.body);
  }
  const response = await fetch(path, init);
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  if (!response.ok || body === null) {
    throw new Error((body && body.message) || ('HTTP ' + response.status));
  }
  return body.data;
}

// Builds an element; texts go in as text, never as markup.
function el(tag, text, cls) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (cls) node.className = cls;
  return node;
}

function card(title) {
  const box = el('div', undefined, 'card');
  box.appendChild(el('h2', title));
  view.appendChild(box);
  return box;
}

function table(rows, columns) {
  const t = el('table');
  const head = el('tr');
  columns.forEach(c => head.appendChild(el('th', c[0])));
  t.appendChild(head);
  rows.forEach(r => {
    const tr = el('tr');
    columns.forEach(c => tr.appendChild(el('td', c[1](r))));
    t.appendChild(tr);
  });
  return t;
}

const yuan = v => (v === null || v === undefined) ? '-' : '¥ ' + (v / 100).toFixed(2);
const gib = v => (v / 1073741824).toFixed(2) + ' GB';
const date = s => s ? new Date(s * 1000).toLocaleString() : '长期有效';

async function planPage(id) {
  const plan = await api('/api/v1/user/plan/fetch?id=' + encodeURIComponent(id));
  const box = card(plan.name);
  box.appendChild(el('p', (plan.content || '').split('<br/>').join(' · ')));
  const period = plan.month_price !== null ? 'month_price' : 'onetime_price';
  box.appendChild(el('p', yuan(plan[period]) + (period === 'month_price' ? ' / 月' : ' 一次性')));
  const buy = el('button', '购买 (模拟支付)');
  buy.id = 'buy';
  const status = el('p');
  buy.onclick = async () => {
    buy.disabled = true;
    try {
      const tradeNo = await api('/api/v1/user/order/save', { method: 'POST', body: { plan_id: plan.id, period: period } });
      await api('/api/v1/user/order/checkout', { method: 'POST', body: { trade_no: tradeNo, method: 1 } });
      status.textContent = '支付成功';
      status.className = 'ok';
      window.location.hash = '#/order?payment_success=' + encodeURIComponent(tradeNo);
    } catch (e) {
      status.textContent = '支付失败: ' + e.message;
      status.className = 'error';
      buy.disabled = false;
    }
  };
  box.appendChild(buy);
  box.appendChild(status);
}

async function orderPage() {
  const orders = await api('/api/v1/user/order/fetch');
  card('我的订单').appendChild(table(orders, [
    ['订单号', o => o.trade_no], ['订阅', o => o.plan ? o.plan.name : o.plan_id],
    ['金额', o => yuan(o.total_amount)], ['状态', o => o.status === 3 ? '已完成' : '待支付'],
    ['时间', o => date(o.created_at)]]));
}

async function ticketPage() {
  const tickets = await api('/api/v1/user/ticket/fetch');
  card('我的工单').appendChild(table(tickets, [
    ['主题', t => t.subject], ['状态', t => t.status ? '已关闭' : '处理中'], ['更新', t => date(t.updated_at)]]));
}

async function profilePage(user) {
  const box = card('个人中心');
  box.appendChild(el('p', '邮箱: ' + user.email));
  box.appendChild(el('p', '余额: ' + yuan(user.balance)));
  box.appendChild(el('p', '佣金: ' + yuan(user.commission_balance)));
  box.appendChild(el('p', '到期: ' + date(user.expired_at)));
}

async function invitePage() {
  const invites = await api('/api/v1/user/invite/fetch');
  card('我的邀请').appendChild(table(invites.codes, [
    ['邀请码', c => c.code], ['剩余次数', c => c.uses_left], ['已注册', c => c.used]]));
}

async function trafficPage() {
  const log = await api('/api/v1/user/stat/getTrafficLog');
  card('流量明细').appendChild(table(log, [
    ['日期', r => new Date(r.record_at * 1000).toLocaleDateString()],
    ['上行', r => gib(r.u)], ['下行', r => gib(r.d)], ['倍率', r => r.server_rate]]));
}

async function route() {
  view.textContent = '';
  const hash = window.location.hash.replace(/^#/, '').split('?')[0];
  const account = document.getElementById('account');
  let user;
  try {
    user = await api('/api/v1/user/info');
    account.textContent = user.email;
    account.id = 'account';
  } catch (e) {
    account.textContent = '未登录';
    card('未登录').appendChild(el('p', '请在客户端中登录后打开此页面。(' + e.message + ')', 'error'));
    return;
  }
  try {
    const plan = hash.match(/^\/plan\/(\d+)$/);
    if (plan) return await planPage(plan[1]);
    if (hash === '/order') return await orderPage();
    if (hash === '/ticket') return await ticketPage();
    if (hash === '/profile') return await profilePage(user);
    if (hash === '/invite') return await invitePage();
    if (hash === '/traffic') return await trafficPage();
    card('Corvel Demo Panel').appendChild(el('p', '欢迎, ' + user.email));
  } catch (e) {
    card('出错了').appendChild(el('p', e.message, 'error'));
  }
}

window.addEventListener('hashchange', route);
route();
</script>
</body>
</html>
)html";

} // namespace

// Returns a view of a string literal, which lives as long as the program, so callers may keep it
// and threads may share it without a lock. The script expects prices in hundredths and times in
// seconds: 1999 shows as "¥ 19.99", a null price as "-", and a missing or zero expiry as "长期有效".
// Traffic is divided by 1073741824, so 1610612736 bytes show as "1.50 GB". Text must not contain
// the literal's closing sequence, a parenthesis followed by the delimiter and a quote, or the
// string ends there.
std::string_view webPageHtml()
{
    return kPage;
}

} // namespace corvel::demo
