import { describe, expect, it } from "vitest";
import { policyFragment } from "./sanitize";
import { policyAddressText, serviceOrigin } from "./index";

const hostile = `<!doctype html><html><head><script>window.bad=1</script><style>p{color:red}</style></head>
<body><nav><a href="/x">nav</a></nav>
<main onclick="bad()" style="color:red">
  <h1 id="t">隐私政策</h1>
  <h2 onmouseover="bad()">一、收集</h2>
  <p class="x">我们<a href="javascript:alert(1)" onclick="bad()">链接文字</a>收集<strong style="x">手机号</strong>。</p>
  <img src=x onerror="bad()"><svg onload="bad()"><a href="#"><text>svg文字</text></a></svg>
  <iframe srcdoc="x"></iframe><frameset></frameset><script>bad()</script><style>*{}</style>
  <ul><li onclick="x">一<em>项</em></li></ul>
  <table border=1><tr><td colspan=2 onclick=x>格</td></tr></table>
  <div data-x="1"><span title="t">容器里的字</span></div>
  <form action="/steal"><input name="a" value="表单"></form>
  <math><mi>x</mi></math>
  <!-- comment -->
</main><main><p>第二个</p></main></body></html>`;

describe("policyFragment", () => {
  it("keeps text elements of the first main, no attributes, nothing active", () => {
    const host = document.createElement("div");
    host.append(policyFragment(hostile));
    const all = [...host.querySelectorAll("*")];
    expect(all.filter((e) => e.attributes.length > 0)).toEqual([]);
    for (const tag of ["script", "style", "a", "img", "iframe", "svg", "form", "input", "math", "nav", "div", "span"]) {
      expect(host.querySelector(tag), tag).toBeNull();
    }
    expect(host.innerHTML).not.toMatch(/on\w+=|javascript:|style=/i);
    expect(host.querySelector("h2")?.textContent).toBe("一、收集");
    expect(host.querySelector("p")?.textContent).toBe("我们链接文字收集手机号。");
    expect(host.querySelector("strong")?.textContent).toBe("手机号");
    expect(host.querySelector("li em")?.textContent).toBe("项");
    expect(host.querySelector("td")?.textContent).toBe("格");
    expect(host.textContent).toContain("容器里的字");
    expect(host.textContent).not.toContain("svg文字");
    expect(host.textContent).not.toContain("第二个");
  });

  it("a page without main fails", () => {
    expect(() => policyFragment("<p>no main</p>")).toThrow("页面里没有正文");
  });
});

describe("service origin", () => {
  it.each([
    ["https://cut.velunmira.com/api/cut", "https://cut.velunmira.com", "cut.velunmira.com/cut-privacy/"],
    ["http://127.0.0.1:8123/api/x?y=1", "http://127.0.0.1:8123", "127.0.0.1:8123/cut-privacy/"],
    ["not an address", null, null],
    ["file:///etc/passwd", null, null],
  ])("%s", (base, origin, text) => {
    expect(serviceOrigin(base)).toBe(origin);
    if (origin) expect(policyAddressText(origin)).toBe(text);
  });
});
