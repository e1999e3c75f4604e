// What the controller shows the user besides notifying the views: toasts, confirmations, prompts,
// the calibration mode choice, file choice and download, and the page reload. The page gives the
// kit's surfaces; node tests give recorders.

/** A toast's text, or what writes it in the page's language (a toast given one follows a language change). */
export type HostToastText = string | (() => string);

export interface HostToast {
  tone?: 'ok' | 'warn' | 'bad';
  icon?: string;
  action?: { label: HostToastText; run: () => void };
}

export interface ConfirmAsk { title: string; text: string; confirmLabel: string; danger?: boolean }
export interface PromptAsk {
  title: string; label: string; okLabel: string; value?: string; validate?: (text: string) => string | null;
  /** A paragraph under the field, the dialog's icon and the field's length limit. */
  note?: string; icon?: string; maxLength?: number; placeholder?: string;
}

export interface HostSurfaces {
  toast(message: HostToastText, opts?: HostToast): { dismiss(): void };
  /** A popover at the anchor when it is in the page and laid out, else a modal dialog. */
  confirm(anchor: Element | null, ask: ConfirmAsk): Promise<boolean>;
  prompt(ask: PromptAsk, returnFocus?: Element | null): Promise<string | null>;
  /** `chain` (one after another) or `parallel`; null when cancelled. */
  calibrationMode(count: number, all: boolean, anchor: Element | null): Promise<'chain' | 'parallel' | null>;
  pickFile(accept: string): Promise<string | null>;
  download(name: string, text: string): void;
  reload(): void;
}
