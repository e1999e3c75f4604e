// The tools bar over the stage (scene tools in the 3D view, graph tools in the Graph view, the
// airflow speed source) and the camera panel (views menu, frame buttons, full frame and the view cube
// that follows the camera).

import type { AppHost } from '../app/app_host';
import type { CommandRegistry } from '../core/commands';
import { segmented, toolButton, type SegmentedEl } from '../kit/controls';
import { createEl, setAttr, setClass, setHidden, setText } from '../kit/dom';
import { fillTemplate, keyText, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { openMenu } from '../kit/surfaces';
import type { ViewPreset } from '../scene/camera_model';
import type { Scene3D } from '../scene/scene3d';
import { cubeDrawing } from './cube_model';

const SVG = 'http://www.w3.org/2000/svg';
const SCENE_TOOLS = [['airflow', 'wind', 'A'], ['temps', 'thermo', 'T'], ['labels', 'pin', 'L']] as const;
const GRAPH_TOOLS = [['others', 'curve', 'O', 'curve'], ['guides', 'sliders', 'G', 'curve'], ['points', 'graph', 'P', 'history']] as const;

export type ToolsMode = '3d' | 'curve' | 'history' | 'none';

export class ToolsBar {
  readonly el = createEl('div', { id: 'ov-tools', class: 'ov ov-tl glass', role: 'toolbar' });
  private buttons = new Map<string, HTMLButtonElement>();
  private flow: SegmentedEl | null = null;
  private flowWrap: HTMLElement | null = null;
  mode: ToolsMode = 'none';

  constructor(private readonly app: AppHost, private readonly onTool: (id: string) => void) {
    this.build();
  }

  build(): void {
    const app = this.app;
    setAttr(this.el, 'aria-label', textOf('ov.tools.name'));
    this.buttons.clear();
    const tool = (id: string, icon: string, key: string, graph: boolean) => {
      const b = toolButton({
        icon, label: textOf(`ov.tool.${id}`), kbd: keyText(key), title: `${textOf(`ov.tool.${id}T`)} (${keyText(key)})`, act: `tool-${id}`,
        on: graph ? app.uiPrefs.graphTool(id) : app.uiPrefs.sceneTool(id),
        onClick: () => {
          if (graph) app.uiPrefs.setGraphTool(id, !app.uiPrefs.graphTool(id));
          else {
            app.uiPrefs.setSceneTool(id, !app.uiPrefs.sceneTool(id));
            this.onTool(id);
          }
          b.blur();
          this.sync();
        },
      });
      this.buttons.set(id, b);
      return b;
    };
    this.flow = segmented({
      label: textOf('ov.flow.name'), size: 'sm', value: app.ui.flowLive ? 'live' : 'preview',
      items: [{ value: 'live', label: textOf('ov.flow.live'), title: textOf('ov.flow.liveT') }, { value: 'preview', label: textOf('ov.flow.preview'), title: textOf('ov.flow.previewT') }],
      onChange: (v) => app.ui.setFlowLive(v === 'live'),
    });
    setAttr(this.flow, 'id', 'ov-flow');
    this.flowWrap = createEl('span', { class: 'ov-flow-wrap' }, createEl('span', { class: 'ov-sep' }), this.flow);
    const g3d = createEl('div', { class: 'ov-group', 'data-group': '3d' }, ...SCENE_TOOLS.map(([id, icon, key]) => tool(id, icon, key, false)), this.flowWrap,
      createEl('span', { class: 'ov-hint' }, textOf('ov.hint3d')));
    const gCurve = createEl('div', { class: 'ov-group', 'data-group': 'curve' }, ...GRAPH_TOOLS.filter((t) => t[3] === 'curve').map(([id, icon, key]) => tool(id, icon, key, true)),
      createEl('span', { class: 'ov-hint' }, textOf('ov.hintCurve')));
    const gHist = createEl('div', { class: 'ov-group', 'data-group': 'history' }, ...GRAPH_TOOLS.filter((t) => t[3] === 'history').map(([id, icon, key]) => tool(id, icon, key, true)));
    this.el.replaceChildren(g3d, gCurve, gHist);
    this.mode = 'none';
    this.sync();
  }

  sync(): void {
    const app = this.app;
    const mode: ToolsMode = app.stageView === '3d' ? '3d' : app.workspace === 'smart' ? 'none' : app.workspace === 'sensors' ? 'history' : 'curve';
    if (mode !== this.mode) {
      this.mode = mode;
      setAttr(this.el, 'data-mode', mode);
      for (const g of Array.from(this.el.querySelectorAll<HTMLElement>('.ov-group'))) setHidden(g, g.dataset.group !== mode);
      setClass(this.el, 'hidden', mode === 'none');
    }
    for (const [id, b] of this.buttons) {
      const on = GRAPH_TOOLS.some((t) => t[0] === id) ? app.uiPrefs.graphTool(id) : app.uiPrefs.sceneTool(id);
      setClass(b, 'on', on);
      setAttr(b, 'aria-pressed', String(on));
    }
    if (this.flowWrap) setHidden(this.flowWrap, !app.uiPrefs.sceneTool('airflow'));
    const want = app.ui.flowLive ? 'live' : 'preview';
    if (this.flow && this.flow.getAttribute('data-value') !== want) this.flow.setValue(want);
  }

  onIds(): string[] {
    if (this.el.classList.contains('hidden')) return [];
    return [...this.buttons].filter(([, b]) => b.classList.contains('on') && b.offsetParent !== null).map(([id]) => id);
  }
}

const PRESETS: readonly [ViewPreset, string][] = [['front', '1'], ['top', '7'], ['side', '3'], ['iso', '5']];

export class CameraPanel {
  readonly el = createEl('div', { id: 'ov-camera', class: 'ov-tr' });
  private viewsBtn: HTMLButtonElement | null = null;
  private cube: SVGSVGElement | null = null;
  private cubeSign = 0;
  private cubeKey = '';
  private drag: { x: number; y: number; moved: boolean; id: number } | null = null;
  private swallowClick = false;

  constructor(private readonly app: AppHost, private readonly scene: Scene3D | null, private readonly stage: HTMLElement, private readonly registry: () => CommandRegistry | null) {
    this.build();
  }

  build(): void {
    setAttr(this.el, 'aria-label', textOf('ov.cam.name'));
    this.viewsBtn = createEl('button', { type: 'button', id: 'ov-views', class: 'tool', title: textOf('ov.cam.views'), onClick: () => this.openViews() },
      iconSvg('camera'), createEl('span', { class: 'tl' }), iconSvg('down', 's12'));
    const focus = createEl('button', { type: 'button', id: 'ov-focus', class: 'icon-btn', title: textOf('ov.cam.focus'), 'aria-label': textOf('ov.cam.focus'),
      onClick: () => { if (!this.scene?.frameSelection()) this.scene?.frameAll(true); } }, iconSvg('focus'));
    const full = createEl('button', { type: 'button', id: 'ov-full', class: 'icon-btn', title: textOf('ov.cam.full'), 'aria-label': textOf('ov.cam.full'), onClick: () => this.toggleFullFrame() }, iconSvg('expand'));
    const bar = createEl('div', { class: 'ov glass' }, this.viewsBtn, createEl('span', { class: 'ov-sep' }), focus, full);
    this.cube = document.createElementNS(SVG, 'svg');
    this.cube.setAttribute('viewBox', '0 0 64 64');
    this.cube.setAttribute('class', 'ov-cube');
    this.cube.setAttribute('role', 'img');
    this.cube.setAttribute('aria-label', textOf('ov.cam.cube'));
    this.cube.addEventListener('pointerdown', this.onCubeDown);
    this.cube.addEventListener('pointermove', this.onCubeMove);
    this.cube.addEventListener('pointerup', () => { this.drag = null; });
    this.cube.addEventListener('click', this.onCubeClick, true);
    this.el.replaceChildren(bar, this.cube);
    this.cubeSign = 0;
    this.cubeKey = '';
    this.sync();
  }

  sync(): void {
    const show = this.app.stageView === '3d' && this.scene !== null;
    setClass(this.el, 'hidden', !show);
    if (!show || !this.scene) return;
    const { yaw, pitch } = this.scene.cameraYawPitch();
    this.onCamera(yaw, pitch);
    setClass(this.el.querySelector('#ov-full') as Element, 'on', document.querySelector('.work')?.classList.contains('full') === true);
  }

  onCamera(yaw: number, pitch: number): void {
    const sc = this.scene;
    if (!sc || !this.cube) return;
    const sign = sc.viewSideSign();
    if (sign !== this.cubeSign) {
      this.cubeSign = sign;
      this.cubeKey = '';
      this.drawCube(yaw, pitch);
      return;
    }
    const view = sc.currentView();
    const label = this.viewsBtn?.querySelector('.tl');
    if (label) setText(label, view ? textOf(`view3d.${view}`) : textOf('ov.cam.perspective'));
    this.drawCube(yaw, pitch);
  }

  private drawCube(yaw: number, pitch: number): void {
    const key = `${yaw.toFixed(1)}|${pitch.toFixed(1)}|${this.cubeSign}`;
    if (key === this.cubeKey || !this.cube) return;
    this.cubeKey = key;
    const faces = cubeDrawing(yaw, pitch, this.cubeSign);
    const nodes: SVGElement[] = [];
    const labels: [SVGTextElement, number][] = [];
    for (const f of faces) {
      if (!f.visible) continue;
      const poly = document.createElementNS(SVG, 'polygon');
      poly.setAttribute('points', f.points);
      poly.setAttribute('class', `cf cf-${f.id}${f.preset ? ' act' : ''}`);
      poly.setAttribute('data-face', f.id);
      if (f.preset) {
        poly.setAttribute('data-preset', f.preset);
        const title = document.createElementNS(SVG, 'title');
        title.textContent = textOf(`view3d.${f.preset}T`);
        poly.appendChild(title);
      }
      nodes.push(poly);
      if (f.labelVisible) {
        const t = document.createElementNS(SVG, 'text');
        t.setAttribute('x', String(f.label.x));
        t.setAttribute('y', String(f.label.y));
        t.setAttribute('class', 'cl');
        t.setAttribute('text-anchor', 'middle');
        const word = f.id === 'left' ? (this.cubeSign > 0 ? 'left' : 'right') : f.id;
        t.textContent = textOf(`view3d.face.${word}`);
        nodes.push(t);
        labels.push([t, f.labelMax]);
      }
    }
    this.cube.replaceChildren(...nodes);
    // A label longer than its face is squeezed to fit, glyphs and spacing alike.
    for (const [t, max] of labels) {
      const len = t.getComputedTextLength?.() ?? 0;
      if (len > max && max > 0) {
        t.setAttribute('textLength', max.toFixed(2));
        t.setAttribute('lengthAdjust', 'spacingAndGlyphs');
      }
    }
  }

  faces(): { id: string; preset: string | null; visible: boolean; x: number; y: number }[] {
    const sc = this.scene;
    if (!sc) return [];
    const { yaw, pitch } = sc.cameraYawPitch();
    return cubeDrawing(yaw, pitch, sc.viewSideSign()).map((f) => ({ id: f.id, preset: f.preset, visible: f.visible, x: f.center.x, y: f.center.y }));
  }

  openViews(): void {
    const sc = this.scene;
    if (!sc || !this.viewsBtn) return;
    const cur = sc.currentView();
    openMenu(this.viewsBtn, [
      { header: textOf('ov.cam.views') },
      ...PRESETS.map(([p, n]) => ({
        label: textOf(`view3d.${p}`), kbd: fillTemplate(textOf('ov.cam.num'), { n }), checked: cur === p, data: { viewPreset: p }, run: () => sc.setViewPreset(p),
      })),
      'sep',
      { label: textOf('ov.cam.fit'), kbd: keyText('Shift+F'), data: { viewPreset: 'fit' }, run: () => sc.frameAll(true) },
      { label: textOf('ov.cam.sel'), kbd: 'F', disabled: !sc.hasSelection(), data: { viewPreset: 'sel' }, run: () => { sc.frameSelection(); } },
    ], true);
  }

  toggleFullFrame(): void {
    const reg = this.registry();
    if (reg && reg.run('stage.fullFrame')) {
      this.sync();
      return;
    }
    const work = document.querySelector('.work');
    work?.classList.toggle('full');
    setTimeout(() => window.dispatchEvent(new Event('resize')), 260);
    this.sync();
  }

  private readonly onCubeDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    this.drag = { x: e.clientX, y: e.clientY, moved: false, id: e.pointerId };
  };

  private readonly onCubeMove = (e: PointerEvent) => {
    const d = this.drag;
    if (!d || !this.scene) return;
    if (!d.moved && Math.hypot(e.clientX - d.x, e.clientY - d.y) <= 3) return;
    if (!d.moved) {
      d.moved = true;
      try { this.cube?.setPointerCapture(e.pointerId); } catch { /* capture refused: the drag still follows moves over the cube */ }
    }
    this.scene.orbitBy(-(e.clientX - d.x) * 1.2, (e.clientY - d.y) * 1.2);
    d.x = e.clientX;
    d.y = e.clientY;
    this.swallowClick = true;
  };

  private readonly onCubeClick = (e: MouseEvent) => {
    if (this.swallowClick) {
      this.swallowClick = false;
      e.stopPropagation();
      return;
    }
    const preset = (e.target as Element | null)?.closest?.('[data-preset]')?.getAttribute('data-preset');
    if (preset) this.scene?.setViewPreset(preset);
  };

  state(): { visible: boolean; label: string; faces: ReturnType<CameraPanel['faces']> } {
    return { visible: !this.el.classList.contains('hidden') && this.el.offsetParent !== null, label: this.viewsBtn?.querySelector('.tl')?.textContent ?? '', faces: this.faces() };
  }
}
