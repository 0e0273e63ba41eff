// Pages the service shows at its origin: the privacy policy (a normal page, a hostile one full
// of active content, and one without a `main` element) and the captcha stub script.
import { CAPTCHA_TOKEN } from "./service/ops";

export type PrivacyVariant = "normal" | "hostile" | "nomain";

const NORMAL_MAIN = `<main>
<h1>隐私政策</h1>
<p>更新日期：2026 年 1 月 1 日。本政策说明 Velunmira剪辑 如何处理你的信息。</p>
<h2>一、我们收集的信息</h2>
<ul>
<li>手机号：用于登录和找回账号。</li>
<li>你上传到云空间的草稿和素材：只给你和空间成员看。</li>
</ul>
<h2>二、联系我们</h2>
<p>有问题请看<a href="https://example.invalid/help">帮助中心</a>，或者写信给站长。</p>
</main>`;

const HOSTILE_MAIN = `<main onmouseover="window.__pwned='main'">
<h1>隐私政策</h1>
<script>window.__pwned = 'script';</script>
<style>body { display: none !important; } * { color: red; }</style>
<p onclick="window.__pwned='click'">第一条：我们尊重你的隐私。</p>
<img src="/cut-privacy/none.png" onerror="window.__pwned='img'" alt="图">
<iframe src="javascript:parent.__pwned='iframe'"></iframe>
<iframe srcdoc="<script>parent.__pwned='srcdoc'</script>"></iframe>
<svg onload="window.__pwned='svg'" width="10" height="10"><script>window.__pwned='svg-script'</script><a href="javascript:window.__pwned='svg-a'"><text y="9">x</text></a></svg>
<a href="javascript:window.__pwned='link'">点这里</a>
<form action="javascript:window.__pwned='form'"><button formaction="javascript:window.__pwned='button'">提交</button></form>
<object data="javascript:window.__pwned='object'"></object>
<embed src="javascript:window.__pwned='embed'">
<video src="/cut-privacy/none.mp4" onerror="window.__pwned='video'"></video>
<details open ontoggle="window.__pwned='details'"><summary>展开</summary>第二条：<b>加粗</b>的文字留着。</details>
<math><mtext><table><mglyph><style><img src=x onerror="window.__pwned='math'"></style></mglyph></table></mtext></math>
<noscript><p title="</noscript><img src=x onerror=window.__pwned='noscript'>">x</p></noscript>
<p>第三条：结束。</p>
</main>
<main><p>第二个 main，不该显示。</p></main>`;

export function privacyPage(variant: PrivacyVariant): string {
  const head =
    variant === "hostile"
      ? `<meta http-equiv="refresh" content="0;url=javascript:window.__pwned='refresh'"><base href="javascript:/"><script>window.__pwned='head'</script>`
      : "";
  const body = variant === "normal" ? NORMAL_MAIN : variant === "hostile" ? HOSTILE_MAIN : "<div><p>这个页面没有正文。</p></div>";
  return `<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8"><title>隐私政策</title>${head}</head>\n<body>\n${body}\n</body></html>\n`;
}

/**
 * Stands in for the captcha vendor's script: `initAliyunCaptcha` wires the given button to a
 * popup with the vendor's element ids; its pass button reports the one token the service
 * accepts, its close button reports a dismissal. With `?auto=1` on the script's address the
 * popup passes by itself shortly after it shows.
 */
export const CAPTCHA_SCRIPT = `(() => {
  const TOKEN = ${JSON.stringify(CAPTCHA_TOKEN)};
  const me = document.currentScript;
  const auto = !!(me && me.src && new URL(me.src).searchParams.get("auto") === "1");
  window.initAliyunCaptcha = function (opts) {
    opts = opts || {};
    let answered = false;
    const close = () => {
      for (const id of ["aliyunCaptcha-mask", "aliyunCaptcha-window-popup"]) document.getElementById(id)?.remove();
    };
    const open = () => {
      close();
      const mask = document.createElement("div");
      mask.id = "aliyunCaptcha-mask";
      mask.className = "mask-show";
      mask.style.cssText = "position:fixed;inset:0;background:rgba(0,0,0,.5);z-index:1000";
      const pop = document.createElement("div");
      pop.id = "aliyunCaptcha-window-popup";
      pop.className = "window-show";
      pop.style.cssText = "position:fixed;left:50%;top:40%;transform:translate(-50%,-50%);z-index:1001;background:#fff;color:#222;padding:16px;border-radius:8px;width:" + ((opts.slideStyle && opts.slideStyle.width) || 320) + "px";
      const title = document.createElement("div");
      title.textContent = "安全验证";
      const pass = document.createElement("button");
      pass.type = "button";
      pass.id = "aliyunCaptcha-sliding-slider";
      pass.textContent = "点我完成验证";
      pass.style.cssText = "display:block;width:100%;margin-top:12px;height:" + ((opts.slideStyle && opts.slideStyle.height) || 44) + "px";
      const x = document.createElement("button");
      x.type = "button";
      x.id = "aliyunCaptcha-btn-close";
      x.textContent = "✕";
      x.style.cssText = "position:absolute;right:8px;top:8px";
      pass.addEventListener("click", () => {
        close();
        if (answered) return;
        answered = true;
        if (typeof opts.success === "function") opts.success(TOKEN);
      });
      x.addEventListener("click", () => {
        close();
        if (typeof opts.onClose === "function") opts.onClose("userDismiss");
      });
      pop.append(title, pass, x);
      document.body.append(mask, pop);
      if (auto) setTimeout(() => pass.click(), 200);
    };
    const button = typeof opts.button === "string" ? document.querySelector(opts.button) : null;
    if (button) button.addEventListener("click", open);
    const instance = { show: open, hide: close, destroy: close };
    if (typeof opts.getInstance === "function") opts.getInstance(instance);
    return instance;
  };
})();
`;
