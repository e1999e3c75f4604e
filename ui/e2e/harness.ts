// The browser suites' harness: the kit and the core, exposed to the test driver on `window.ks`,
// with the in-memory program. It runs in a page with the same content security policy as the app.

import { FakeTransport } from '../src/core/fake_transport';
import { Bridge } from '../src/core/bridge';
import { createEl, reconcile, setText } from '../src/kit/dom';
import { numberText } from '../src/kit/format';
import { applyLanguage, applyStaticLabels, currentLanguage, onLanguageChange, textOf } from '../src/kit/i18n';
import { installAppIcons, installIcons, iconSvg } from '../src/kit/icons';
import { readingEl } from '../src/kit/status';
import { askConfirm, closeMenu, isMenuOpen, openMenu, openModal, placePopup, showToast, topModal } from '../src/kit/surfaces';
import { makeButton } from '../src/kit/controls';
import { numberField, sliderField } from '../src/kit/fields';
import { foldCard } from '../src/kit/cards';
import { simulateChannel } from '../src/control/model/response_model';
import { evaluateMix } from '../src/sensors/model/mix_model';
import { sampleAt, STRIP_SAMPLES, STRIP_WINDOW_MS } from '../src/control/model/graph_model';

const fake = new FakeTransport();
const bridge = new Bridge(fake);

installAppIcons();

const ks = {
  fake, bridge, createEl, reconcile, setText, numberText, applyLanguage, applyStaticLabels, currentLanguage, onLanguageChange,
  textOf, iconSvg, installIcons, readingEl, askConfirm, closeMenu, isMenuOpen, openMenu, openModal, placePopup, showToast, topModal, makeButton,
  numberField, sliderField, foldCard, simulateChannel, evaluateMix, sampleAt, STRIP_SAMPLES, STRIP_WINDOW_MS,
};

(window as unknown as { ks: typeof ks }).ks = ks;
document.documentElement.setAttribute('data-ready', 'true');
