// The text tables, one file per family and language under ui/i18n, merged in the families' order.
// A family added later is one more import pair here.

import enShared from '../../i18n/en/shared.json';
import frShared from '../../i18n/fr/shared.json';
import enSh from '../../i18n/en/sh.json';
import frSh from '../../i18n/fr/sh.json';
import enOl from '../../i18n/en/ol.json';
import frOl from '../../i18n/fr/ol.json';
import enApp from '../../i18n/en/app.json';
import frApp from '../../i18n/fr/app.json';
import enSn from '../../i18n/en/sn.json';
import frSn from '../../i18n/fr/sn.json';
import enTn from '../../i18n/en/tn.json';
import enSm from '../../i18n/en/sm.json';
import frSm from '../../i18n/fr/sm.json';
import enSa from '../../i18n/en/sa.json';
import frSa from '../../i18n/fr/sa.json';
import enLh from '../../i18n/en/lh.json';
import frLh from '../../i18n/fr/lh.json';
import enIn from '../../i18n/en/in.json';
import frIn from '../../i18n/fr/in.json';
import frTn from '../../i18n/fr/tn.json';
import enPb from '../../i18n/en/pb.json';
import frPb from '../../i18n/fr/pb.json';
import enCt from '../../i18n/en/ct.json';
import frCt from '../../i18n/fr/ct.json';
import enCts from '../../i18n/en/cts.json';
import frCts from '../../i18n/fr/cts.json';
import enRig from '../../i18n/en/rig.json';
import frRig from '../../i18n/fr/rig.json';
import enOv from '../../i18n/en/ov.json';
import frOv from '../../i18n/fr/ov.json';
import enCool from '../../i18n/en/cool.json';
import frCool from '../../i18n/fr/cool.json';

export type TextTable = Readonly<Record<string, string>>;

export const FAMILY_TABLES: ReadonlyArray<{ family: string; en: TextTable; fr: TextTable }> = [
  { family: 'shared', en: enShared, fr: frShared },
  { family: 'sh', en: enSh, fr: frSh },
  { family: 'ol', en: enOl, fr: frOl },
  { family: 'app', en: enApp, fr: frApp },
  { family: 'sn', en: enSn, fr: frSn },
  { family: 'tn', en: enTn, fr: frTn },
  { family: 'sm', en: enSm, fr: frSm },
  { family: 'sa', en: enSa, fr: frSa },
  { family: 'lh', en: enLh, fr: frLh },
  { family: 'in', en: enIn, fr: frIn },
  { family: 'pb', en: enPb, fr: frPb },
  { family: 'ct', en: enCt, fr: frCt },
  { family: 'cts', en: enCts, fr: frCts },
  { family: 'rig', en: enRig, fr: frRig },
  { family: 'ov', en: enOv, fr: frOv },
  { family: 'cool', en: enCool, fr: frCool },
];

export const TEXT_TABLES: { en: TextTable; fr: TextTable } = {
  en: Object.assign({}, ...FAMILY_TABLES.map((f) => f.en)) as TextTable,
  fr: Object.assign({}, ...FAMILY_TABLES.map((f) => f.fr)) as TextTable,
};
