// What an area hands the frame. An area adds files (its tool group, its pages, its commands) and
// one line in frame/areas.ts; the frame's bars, inspector and palette never learn its names.
// Everything an area builds gets a Disposables and registers its listeners, timers and
// subscriptions there; the frame disposes it when the view goes away.

import type { AppHost } from './app_host';
import type { CommandRegistry } from '../core/commands';
import type { Disposables } from '../core/lifecycle';
import type { OutlinerTree } from './outliner_rows';
import type { Workspace } from '../core/selection';

// Context bar -------------------------------------------------------------------------------------

export interface ToolButtonSpec {
  id: string;
  icon: string;
  /** The label's text key; also the button's accessible name. */
  key: string;
  /** The tooltip's text key, shown while the button is enabled. */
  titleKey?: string;
  /** A registered command of this id runs on click in place of `run`. */
  cmd?: string;
  /** The button opens a menu (a chevron and aria-haspopup). */
  menu?: boolean;
  run: (b: HTMLButtonElement) => void;
}

/** What the context bar lends a tool group while it builds. */
export interface ToolBar {
  button(spec: ToolButtonSpec): HTMLButtonElement;
  /** A small caption before a part of the group. */
  groupLabel(key: string): HTMLElement;
  /** Runs now and again after every language change, until the group is disposed. */
  relabel(fn: () => void): void;
  /** Runs whenever the bar refreshes while the group is shown (state changed, language, layout). */
  onRefresh(fn: () => void): void;
  /** How many detail levels the bar has shed to fit (0: everything shown). */
  fitLevel(): number;
  /** The key bound to a command, as written on it ('Alt+S'), for a tooltip; null when none. */
  keyOf(commandId: string): string | null;
}

/** One workspace's tab and group in the context bar; the tabs follow the order of frame/areas.ts. */
export interface WorkspaceTools {
  workspace: Workspace;
  /** The workspace's tab: its icon, its label's text key and the command that opens it (its key is shown). */
  tab?: { icon: string; key: string; cmd: string; titleKey?: string };
  build(app: AppHost, d: Disposables, bar: ToolBar): Element[];
}

/**
 * Controls in a fixed slot of the bar's right block, shown in every workspace. The returned
 * elements are appended to the slot; a block may also wire what the page already holds there.
 */
export interface BarBlock {
  /** The id of the slot element. */
  slot: string;
  build(app: AppHost, d: Disposables, bar: ToolBar): Element[];
}

// Inspector ---------------------------------------------------------------------------------------

export interface InspectorCard {
  id: string;
  title: string;
  summary?: () => string | Node;
  body: () => Element;
  folded?: boolean;
  extraHead?: Element;
}

export interface EditableTitle {
  label: string;
  value: string;
  onInput: (text: string) => void;
  onEditStart?: () => void;
  /** Called once when an edit is committed (the field left or Enter); renames take effect here. */
  onCommit?: (text: string) => void;
  /** Why the name cannot be changed now: the field is disabled with this as its tooltip. */
  readOnly?: string;
}

export interface InspectorPage {
  key: string;
  sig: string;
  tile: { icon: string; color?: string; dot?: string; tone?: string };
  kicker: string;
  title: string | EditableTitle;
  actions?: Element[];
  chips?: () => unknown[];
  notices?: (Element | string)[];
  cards: InspectorCard[];
  refresh?: () => void;
}

/**
 * Builds the page of one selection. Everything it and its cards' bodies set up goes into `d`,
 * which the inspector disposes when the page is replaced (or at once when the page it built is
 * not the one shown).
 */
export type PageBuilder = (app: AppHost, id: string, d: Disposables) => InspectorPage;

/** Builders by name (see frame/pages.ts for the names a selection kind maps to). */
export type PageBuilders = Record<string, PageBuilder>;

/**
 * Cards an area lends the pages of an area below it, handed over where the areas are listed
 * (frame/areas.ts), so that the lower area never imports the higher: the control area's header and
 * profile pages show smart's cards, while smart imports control's as it likes.
 */
export interface LentCards {
  /** On a header's page, after its curve; null when the lender has nothing to say about the header. */
  header?: (app: AppHost, id: string, live: (fn: () => void) => void) => InspectorCard | null;
  /** Last on a profile's page. */
  profile?: (app: AppHost, name: string, d: Disposables) => InspectorCard;
}

// Everything together -----------------------------------------------------------------------------

/** One area's contributions; frame/areas.ts lists them. */
export interface AreaContribution {
  tools?: WorkspaceTools[];
  blocks?: BarBlock[];
  pages?: PageBuilders;
  /** The outliner's tree (and summary chips) of a workspace. */
  trees?: OutlinerTree[];
  /** Registers the area's palette commands (with their key bindings) and listed-item providers. */
  commands?: (reg: CommandRegistry, app: AppHost) => void;
}
