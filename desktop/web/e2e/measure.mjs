// Measurements the chromium tests make inside the page: luminance contrast, and where focus rings are
// drawn and what cuts them off. Each is a function to pass to page.evaluate; it installs its helpers on
// the window.

// The luminance contrast between two CSS colours, as the page sees them.
export const contrastScript = () => {
  const parse = (color) => {
    const probe = document.createElement("canvas").getContext("2d");
    probe.fillStyle = color;
    probe.fillRect(0, 0, 1, 1);
    return [...probe.getImageData(0, 0, 1, 1).data];
  };
  const luminance = ([r, g, b]) =>
    [r, g, b]
      .map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const behind = (element) => {
    for (let at = element; at; at = at.parentElement) {
      const background = getComputedStyle(at).backgroundColor;
      if (parse(background)[3] === 255) return background;
    }
    return getComputedStyle(document.body).backgroundColor;
  };
  // A see-through foreground is drawn over the background first.
  const over = ([r, g, b, alpha], back) => {
    const a = alpha / 255;
    return [r * a + back[0] * (1 - a), g * a + back[1] * (1 - a), b * a + back[2] * (1 - a)];
  };
  window.__contrast = (a, b) => {
    const back = parse(b);
    const [x, y] = [luminance(over(parse(a), back)), luminance(back)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  window.__edgeContrast = (element) => {
    const edge = getComputedStyle(element).borderTopColor;
    const inside = behind(element);
    const outside = behind(element.parentElement);
    return Math.min(window.__contrast(edge, inside), window.__contrast(edge, outside));
  };
  window.__behind = behind;
};

// What marks an item as chosen or current, as the strongest of its cues: the tint behind it against
// what is around it, and an edge or bar (a start border, or a drawn ::before at least half its height)
// against both. Needs contrastScript first.
export const markScript = () => {
  const behind = window.__behind;
  const contrast = window.__contrast;
  window.__markContrast = (element) => {
    const own = behind(element);
    const around = behind(element.parentElement);
    const cues = [contrast(own, around)];
    const against = (color) => Math.min(contrast(color, own), contrast(color, around));
    const style = getComputedStyle(element);
    if (parseFloat(style.borderLeftWidth) >= 2) cues.push(against(style.borderLeftColor));
    const bar = getComputedStyle(element, "::before");
    const height = element.getBoundingClientRect().height;
    if (bar.content !== "none" && parseFloat(bar.width) >= 2 && parseFloat(bar.height) >= height / 2) {
      cues.push(against(bar.backgroundColor));
    }
    return Math.max(...cues);
  };
};

// The focus ring an element draws (an outline, or a box-shadow ring as Tailwind draws it, with or
// without an offset) and the scrolling or clipping boxes, window included, that cut part of it off.
export const ringScript = () => {
  const opaque = (color) => {
    const probe = document.createElement("canvas").getContext("2d");
    probe.fillStyle = color;
    probe.fillRect(0, 0, 1, 1);
    return probe.getImageData(0, 0, 1, 1).data[3] > 0;
  };
  window.__ring = (element) => {
    const style = getComputedStyle(element);
    let thickness = 0;
    let outset = 0;
    if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) {
      thickness = parseFloat(style.outlineWidth);
      outset = Math.max(0, thickness + parseFloat(style.outlineOffset));
    }
    if (style.boxShadow !== "none") {
      const outer = [];
      for (const shadow of style.boxShadow.split(/,(?![^(]*\))/)) {
        const color = shadow.match(/rgba?\([^)]*\)|oklch\([^)]*\)|#[0-9a-f]+/i)?.[0] ?? "black";
        if (!opaque(color)) continue;
        const [x = 0, y = 0, blur = 0, spread = 0] = [...shadow.replace(color, "").matchAll(/-?[\d.]+px/g)].map((m) =>
          parseFloat(m[0]),
        );
        // A blurred shadow lifts a surface; a ring is a sharp spread.
        if (blur > 0 || spread <= 0 || x !== 0 || y !== 0) continue;
        if (/inset/.test(shadow)) thickness = Math.max(thickness, spread);
        else outer.push(spread);
      }
      outer.sort((a, b) => b - a);
      // With an offset, the ring is the widest spread less the offset's, drawn under it.
      if (outer.length > 0) {
        thickness = Math.max(thickness, outer[0] - (outer[1] ?? 0));
        outset = Math.max(outset, outer[0]);
      }
    }
    return { thickness, outset };
  };
  const name = (element) =>
    `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${
      element.getAttribute("role") ? `[${element.getAttribute("role")}]` : ""
    }`;
  window.__ringCutBy = (element) => {
    const { outset } = window.__ring(element);
    const box = element.getBoundingClientRect();
    const ring = {
      left: box.left - outset,
      top: box.top - outset,
      right: box.right + outset,
      bottom: box.bottom + outset,
    };
    const cuts = [];
    const outside = (clip) =>
      ring.left < clip.left - 0.5 ||
      ring.top < clip.top - 0.5 ||
      ring.right > clip.right + 0.5 ||
      ring.bottom > clip.bottom + 0.5;
    for (let at = element.parentElement; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const frame = at.getBoundingClientRect();
      const left = frame.left + at.clientLeft;
      const top = frame.top + at.clientTop;
      const clip = { left, top, right: left + at.clientWidth, bottom: top + at.clientHeight };
      if (outside(clip)) cuts.push(name(at));
    }
    if (outside({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight })) cuts.push("window");
    return cuts;
  };
};
