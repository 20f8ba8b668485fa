// The words the back end accepts for a session's and a lap's classification.

export const KART_CLASSES = ['ok', 'kz', 'dd', 'kz2', 'mini', 'other', 'senior', 'junior', 't4_mini', 'pre_mini',
  'cs55_rka', 'ok_junior', 't4_junior', 't4_senior', 't4_bambino', 't4_senior_168'];
export const SESSION_TYPES = ['testing', 'free_practice', 'qualifying', 'heat', 'race'];
export const LAP_ROLES = ['racing', 'out_lap', 'in_lap', 'formation', 'dnf'];
