// A hostile privacy page on 127.0.0.1 for the policy viewer check; prints its port.
import { createServer } from "node:http";

const page = `<!doctype html><html><head><script>window.parent.bad = 1</script>
<style>body{background:red}</style></head><body><nav><a href="/">首页</a></nav>
<main onmouseover="bad()" style="color:red">
<h1 id="t">隐私政策</h1>
<h2 onclick="bad()">一、我们收集的信息</h2>
<p class="lead">我们<a href="javascript:bad()" onclick="bad()">链接里的字</a>只收集<strong style="font-size:90px">手机号</strong>。</p>
<img src="http://127.0.0.1:9/x.png" onerror="bad()">
<svg onload="bad()"><a href="#"><text>svg</text></a></svg>
<iframe src="javascript:bad()"></iframe><script>bad()</script><style>*{display:none}</style>
<ul><li onclick="bad()">第一条<em>重点</em></li><li>第二条</li></ul>
<table border="1"><tr><th>项</th><td colspan="2" onclick="bad()">值</td></tr></table>
<details open ontoggle="bad()"><summary>摘要</summary>细节</details>
<form action="/x"><input value="表单" autofocus onfocus="bad()"></form>
<object data="x"></object><embed src="x"><video src="x" onerror="bad()"></video>
</main></body></html>`;

const server = createServer((req, res) => {
  if (req.url === "/cut-privacy/") {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(page);
  } else {
    res.writeHead(404);
    res.end();
  }
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
