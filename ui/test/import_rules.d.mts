// Types of import_rules.mjs for the unit suite.
export type Graph = Map<string, string[]>;
export const AREAS: string[];
export const FLOOR_NAMES: string[];
export function floorOf(path: string): number | null;
export function importsOf(text: string): string[];
export function readGraph(src: string): Graph;
export function floorBreaches(graph: Graph): string[];
export function importCycles(graph: Graph): string[];
export function areaFolderOf(path: string): string | null;
export function areaRings(graph: Graph): string[];
export function checkTree(src: string): string[];
