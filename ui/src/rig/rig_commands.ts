// The rig's palette commands: every fix the advisor offers, applied as one edit.

import type { AppHost } from '../app/app_host';
import type { CommandRegistry } from '../core/commands';
import { countText, fillTemplate, textOf } from '../kit/i18n';

export function registerRigCommands(reg: CommandRegistry, app: AppHost): void {
  const fixable = () => app.rigOps.advice.filter((f) => f.fix).length;
  reg.register({
    id: 'advice.applyAll', group: 'actions', icon: 'wand',
    title: () => fillTemplate(textOf('app.cmd.adviceAll'), { n: fixable() }),
    // While a test runs the command is off, as the other editing commands are.
    enabled: () => !app.tuneInProgress && fixable() > 0,
    reason: () => textOf(app.tuneInProgress ? 'tn.wz.busy' : 'app.why.noFix'),
    keywords: () => 'advice conseil fix corriger advisor',
    run: () => {
      const n = app.rigOps.applyAllFixes();
      if (n > 0) app.note(countText(textOf('app.note.fixed'), n));
    },
  }, { after: 'fanlib.open' });
}
